// kerova-dbdump run as a program over a server database written here.
#include <cstdio>
#include <string>

#include "tables/schema_server.h"
#include "schema_test_util.h"

namespace {

std::string run(const std::string& arguments, int* status = nullptr)
{
    std::string command = std::string(KEROVA_BINARY_DIR) + "/tools/dbdump/kerova-dbdump " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    int rc = pclose(p);
    if (status) *status = WEXITSTATUS(rc);
    return out;
}

class dbdump_test : public scratch_folder_test {
protected:
    void SetUp() override
    {
        scratch_folder_test::SetUp();
        ASSERT_EQ(open_server_database(server_database_file_name), 0);
        using namespace server_row;
        for (uint8_t i = 0; i < 3; i++) {
            std::vector<uint8_t> sn(32, 0);
            sn[0] = uint8_t(0x10 + i);
            sn[1] = 0xAB;
            sn[16] = uint8_t(3 - i);
            ASSERT_EQ(db_insert(server_tables[SN], sn), 0);
        }
        std::vector<uint8_t> store(2156, 0);
        store_u32(store.data(), 4000000000u);
        const char16_t text[] = u"clé \"x\"";
        for (size_t i = 0; text[i]; i++) store_u16(store.data() + 4 + 2 * i, text[i]);
        store[104] = 1;
        ASSERT_EQ(db_insert(server_tables[STORE_FETCH], store), 0);
        std::vector<uint8_t> money(80, 0);
        store_i64(money.data(), -5);
        ASSERT_EQ(db_insert(server_tables[SRV_TRANS], money), 0);
        std::vector<uint8_t> web(100, 0);
        std::memcpy(web.data(), "http://a/b", 10);
        store_i64(web.data() + 80, 77);
        ASSERT_EQ(db_insert(server_tables[WSBU], web), 0);
        for (uint32_t id = 0; id < 600; id++) {
            uint8_t vehicle[4];
            store_u32(vehicle, id * 7 % 600);
            ASSERT_EQ(db_insert(server_tables[VEHIC], {vehicle, 4}), 0);
        }
        (void)close_server_database();
    }
};

}  // namespace

TEST_F(dbdump_test, prints_the_rows_of_a_table_in_index_order)
{
    int status = -1;
    EXPECT_EQ(run("--plain kerova_server_database.db SN", &status),
              "sn=10ab..(16) sig=03..(16)\n"
              "sn=11ab..(16) sig=02..(16)\n"
              "sn=12ab..(16) sig=01..(16)\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run("--plain --limit 1 --full kerova_server_database.db SN"),
              "sn=10ab0000000000000000000000000000 sig=03000000000000000000000000000000\n");
    EXPECT_EQ(run("--plain --count kerova_server_database.db SN"), "3\n");
    EXPECT_EQ(run("--plain kerova_server_database.db STORE_FETCH"),
              "id=4000000000 index=\"cl\xc3\xa9 \\\"x\\\"\" filler=01..(2052)\n");
    EXPECT_EQ(run("--plain kerova_server_database.db SRV_TRANS"), "dtf=-5 debit=0 credit=0 data=0\n");
    EXPECT_EQ(run("--plain --index nr kerova_server_database.db WSBU"), "url=\"http://a/b\" nr=77 data=0\n");
    // Past several read batches, in key order.
    EXPECT_EQ(run("--plain --count kerova_server_database.db VEHIC"), "600\n");
    std::string all = run("--plain kerova_server_database.db VEHIC");
    std::string expected;
    for (int id = 0; id < 600; id++) expected += "id=" + std::to_string(id) + "\n";
    EXPECT_EQ(all, expected);
}

TEST_F(dbdump_test, lists_the_tables_and_refuses_what_is_not_there)
{
    std::string list = run("--plain kerova_server_database.db");
    EXPECT_NE(list.find("SN : 32 bytes, 2 fields : sn sig\n  index sn (sn,sig)\n"), std::string::npos) << list;
    EXPECT_NE(list.find("MEMBERS2 : 228 bytes, 6 fields : domain_id signature rank filler1 expire filler\n"
                        "  index primary (domain_id,signature)\n  index groups (signature,rank,domain_id)\n"
                        "  index owners (domain_id,rank,signature)\n  index expire (rank,expire,signature,domain_id)\n"),
              std::string::npos);
    int status = 0;
    EXPECT_EQ(run("--plain kerova_server_database.db NOPE", &status), "kerova-dbdump: table NOPE : -218\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(run("--plain missing.db", &status), "kerova-dbdump: db_open_database(missing.db) returned -2\n");
    EXPECT_EQ(status, 1);
    // Without --plain the blocks go through the scrambler: this file is not one of its files.
    run("kerova_server_database.db SN", &status);
    EXPECT_EQ(status, 1);
    run("--bogus", &status);
    EXPECT_EQ(status, 2);
}
