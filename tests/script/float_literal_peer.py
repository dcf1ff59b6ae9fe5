# Peer of the compiler's float literal conversion: reads literals (one per
# line, digits, one point, optional exponent, no separators) and prints the
# 32-bit result bits in hex, or "overflow" / "underflow".
import struct
import sys

BITS = [0x4024000000000000, 0x4059000000000000, 0x40C3880000000000, 0x4197D78400000000,
        0x4341C37937E08000, 0x4693B8B5B5056E16, 0x4D384F03E93FF9F5, 0x5A827748F9301D32,
        0x75154FDD7F73BF3D]
POW = [struct.unpack('<d', struct.pack('<Q', b))[0] for b in BITS]


def to_single(x):
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return float('inf') if x > 0 else float('-inf')


def convert(text):
    mantissa, _, exponent = text.lower().partition('e')
    whole, _, fraction = mantissa.partition('.')
    digits = (whole + fraction).lstrip('0')
    integer_digits = len(whole.lstrip('0'))
    leading_fraction_zeros = 0
    if not whole.lstrip('0'):
        leading_fraction_zeros = len(fraction) - len(fraction.lstrip('0'))
    taken = digits[:18]
    m = int(taken) if taken else 0
    e = int(exponent) if exponent else 0
    if abs(e) >= 512:
        return 'overflow'
    d = e - (len(taken) - integer_digits) - leading_fraction_zeros
    divide = d < 0
    n = -d if divide else d
    big = False
    if divide and n > 256:
        n -= 128
        big = True
    if n >= 512:
        return 'overflow'
    factor = 1.0
    for i in range(9):
        if n & (1 << i):
            factor *= POW[i]
    value = float(m)
    if divide:
        if big:
            value /= POW[7]
        value /= factor
        if big and value == 0 and m > 0:
            return 'underflow'
    else:
        value *= factor
        if value == float('inf'):
            return 'overflow'
    single = to_single(value)
    if single in (float('inf'), float('-inf')):
        return 'overflow'
    if single == 0 and m > 0:
        return 'underflow'
    return '%08x' % struct.unpack('<I', struct.pack('<f', single))[0]


for line in sys.stdin:
    line = line.strip()
    if line:
        print(convert(line))
