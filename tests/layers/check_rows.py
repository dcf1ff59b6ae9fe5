#!/usr/bin/env python3
"""Row sizes and field offsets live in tables/ only.

Reads every table header (tables/*_table.h): its row size and the offsets of
its named fields. Then scans the production sources outside tables/ and
fails on
  - a constant named as a row or record size (..._row_size, ..._record_size,
    ..._rec_len, ...) whose value is a table's row size,
  - a constant named after a table's field with an _offset or _at ending
    (owner_offset, object4_owner_offset, id_at) whose value is that field's
    offset in a table,
  - a byte buffer of a row-like name (row, record, page, user, object, ...)
    sized by a bare number that is a table's row size (uint8_t row[500]).
Such a number is written again outside the table header and drifts from it
unnoticed; the header's name (object4_table::row_size, row_of<...>,
object4_table::owner) says which table is meant. Tests, benchmarks and fuzz
targets are not scanned; nor is db/, whose own catalogue has offsets of its
own that are no table's.

usage: check_rows.py SOURCE_DIR
       check_rows.py --self-test
"""
import os
import re
import sys
import tempfile

SKIPPED = {'tables', 'tests', 'bench', 'fuzz', 'db', 'build', '.git'}
SOURCE = re.compile(r'\.(h|hpp|cpp|cc|inc)$')
ROW_SIZE = re.compile(r'row_size\s*=\s*(\d+)\s*;')
COLUMN = re.compile(r'table_column\s+(\w+)\s*\{\s*"\w+"\s*,\s*(\d+)\s*,')
CONSTANT = re.compile(r'\bconstexpr\s+(?:const\s+)?(?:std::)?'
                      r'(?:u?int(?:8|16|32|64)_t|size_t|int|unsigned|long)\s+'
                      r'(\w+)\s*=\s*(\d+)[uUlL]*\s*[;,]')
BUFFER = re.compile(r'\buint8_t\s+(\w+)\s*\[\s*(\d+)\s*\]')
SIZE_NAME = re.compile(r'(^|_)(row|record|rec|page)_?(size|length|len|bytes)$')
BUFFER_NAME = re.compile(r'row|rec|page|user|member|domain|quota|item|object|notif|oash|blocking')
# Below this a buffer size is as often a key or a name as a row.
BUFFER_MINIMUM = 100


def read_tables(root):
    """Row sizes -> table names, field names -> {offset: table names}."""
    sizes, fields = {}, {}
    folder = os.path.join(root, 'tables')
    for n in sorted(os.listdir(folder)):
        if not n.endswith('_table.h'):
            continue
        table = n[:-len('_table.h')]
        with open(os.path.join(folder, n), errors='replace') as f:
            text = f.read()
        m = ROW_SIZE.search(text)
        if m:
            sizes.setdefault(int(m.group(1)), []).append(table)
        for c in COLUMN.finditer(text):
            fields.setdefault(c.group(1), {}).setdefault(int(c.group(2)), []).append(table)
    return sizes, fields


def check_line(line, sizes, fields):
    problems = []
    for m in CONSTANT.finditer(line):
        name, value = m.group(1), int(m.group(2))
        if SIZE_NAME.search(name) and value in sizes:
            problems.append(f"{name} = {value} re-declares the row size of "
                            f"{', '.join(sizes[value][:3])}")
        base = re.sub(r'(_offset|_at)$', '', name)
        if base == name:
            continue
        for field, offsets in sorted(fields.items()):
            if (base == field or base.endswith('_' + field)) and value in offsets:
                problems.append(f"{name} = {value} re-declares the offset of "
                                f"{offsets[value][0]}_table::{field}")
                break
    for m in BUFFER.finditer(line):
        name, value = m.group(1), int(m.group(2))
        if value >= BUFFER_MINIMUM and value in sizes and BUFFER_NAME.search(name):
            problems.append(f"uint8_t {name}[{value}] is sized by a bare row size "
                            f"({', '.join(sizes[value][:3])})")
    return problems


def check(root):
    sizes, fields = read_tables(root)
    if not sizes:
        return [f"{root}/tables: no table headers"]
    problems = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == '.':
            dirnames[:] = sorted(d for d in dirnames
                                 if d not in SKIPPED and not d.startswith('build'))
            continue
        dirnames.sort()
        for n in sorted(filenames):
            if not SOURCE.search(n):
                continue
            path = os.path.join(rel, n)
            with open(os.path.join(root, path), errors='replace') as f:
                for number, line in enumerate(f, 1):
                    for p in check_line(line, sizes, fields):
                        problems.append(f"{path}:{number}: {p}")
    return problems


def self_test():
    """Each kind of re-declaration is found; the named forms are not."""
    header = ('inline constexpr uint32_t row_size = 500;\n'
              'inline constexpr table_column id{"id", 6, 4};\n'
              'inline constexpr table_column owner{"owner", 184, 16};\n')
    cases = [
        ('uint8_t row[object4_table::row_size] = {};\n'
         'row_of<object4_table::layout> page0{};\n'
         'std::memcpy(key, row + object4_table::owner, 16);\n'
         'constexpr uint32_t key_size = 16;\n'
         'uint8_t key[16];\n'
         'constexpr uint32_t job_size = 500;\n', None),
        ('constexpr uint32_t object_row_size = 500;\n', 'row size of object4'),
        ('inline constexpr int object_record_size = 500;\n', 'row size of object4'),
        ('constexpr size_t page_size = 500;\n', 'row size of object4'),
        ('constexpr uint32_t object4_owner_offset = 184;\n', 'offset of object4_table::owner'),
        ('constexpr size_t id_at = 6;\n', 'offset of object4_table::id'),
        ('  uint8_t row[500] = {};\n', 'sized by a bare row size'),
        ('bool read(uint8_t page0[500]);\n', 'sized by a bare row size'),
        ('constexpr uint32_t owner_offset = 185;\n', None),  # no field there
    ]
    failed = 0
    for i, (source, expected) in enumerate(cases):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, 'tables'))
            os.makedirs(os.path.join(root, 'server'))
            os.makedirs(os.path.join(root, 'tests', 'server'))
            with open(os.path.join(root, 'tables', 'object4_table.h'), 'w') as f:
                f.write(header)
            with open(os.path.join(root, 'server', 'planted.cpp'), 'w') as f:
                f.write(source)
            # The same text in a test is not scanned.
            with open(os.path.join(root, 'tests', 'server', 'planted_test.cpp'), 'w') as f:
                f.write(source)
            problems = check(root)
            if expected:
                found = any(expected in p and p.startswith('server/planted.cpp:')
                            for p in problems) and len(problems) == 1
            else:
                found = not problems
            if not found:
                failed += 1
                print(f"self-test case {i}: expected {expected or 'no problem'}, got {problems}")
    print(f"self-test: {len(cases) - failed} of {len(cases)} cases pass")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == '--self-test':
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    print(f"row sizes and field offsets outside tables/: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
