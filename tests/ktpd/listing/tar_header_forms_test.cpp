// Number fields led by NULs and regular members named with a trailing '/', in headers
// written here: each archive is listed as the tools named in its row list it (checked
// against them), at the offsets the archive was built with, whatever the chunking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ana_test_util.hpp"
#include "tar_gen.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/cpioana_func.hpp"

namespace {

using namespace targen;

struct Member {
    std::string name;  // without a trailing '/'
    char kind;         // 'd' or 'f'
    uint64_t start, end;
};

std::string strip_slash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

class TarHeaderForms : public ::testing::Test {
  protected:
    AnaState ana;
    std::string dir_;
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ana_reset_process(ana, '0');
        char tmpl[] = "/tmp/tarformsXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        run("rm -rf '" + dir_ + "'");
        ana_reset_process(ana, '0');
    }
    std::string sh(const std::string& cmd) {
        const std::string out = dir_ + "/.out";
        run("cd '" + dir_ + "' && (" + cmd + ") > '" + out + "' 2>/dev/null");
        return read_file(out);
    }
    // What one tool lists of archive A: names (without trailing '/') and kinds.
    std::vector<std::pair<std::string, char>> tool_lists(const std::string& tool) {
        std::vector<std::pair<std::string, char>> out;
        if (tool == "python") {
            for (const auto& l : split_lines(sh("python3 -c \"import tarfile,sys\n"
                                                "for m in tarfile.open(sys.argv[1]).getmembers(): "
                                                "print('d' if m.isdir() else 'f', m.name)\" A")))
                out.emplace_back(strip_slash(l.substr(2)), l[0]);
            return out;
        }
        for (const auto& l : split_lines(sh(tool + " -tvf A"))) {
            if (l.find("tar: ") != std::string::npos) continue;
            out.emplace_back(strip_slash(l.substr(l.rfind(' ') + 1)), l[0] == 'd' ? 'd' : 'f');
        }
        return out;
    }
};

// A member whose 12-byte number field at `at` is written as given.
std::string with_field(const std::string& name, size_t at, const std::string& field, const std::string& data) {
    std::string h = tar_header(name, '0', data.size());
    std::memcpy(&h[at], field.data(), 12);
    return with_checksum(h) + (data.empty() ? "" : padded(data));
}

TEST_F(TarHeaderForms, ListedAsTheToolsListThem) {
    const char* const kV7 = "\0\0\0\0\0\0\0\0";
    const std::string end(1024, '\0');
    const std::string b = with_checksum(tar_header("b", '0', 2)) + padded("bb");
    const std::string thousand(1000, 'D');
    struct Row {
        const char* what;
        std::string archive;
        std::vector<Member> listed;
        std::set<std::string> follows;  // the tools that list it so
    };
    const Row rows[] = {
        // GNU tar reads the digits after exactly one NUL; bsdtar and Python's tarfile read
        // 0 (bsdtar then passes over the data as a damaged block, Python stops there).
        {"size led by one NUL",
         with_field("a", 124, std::string(1, '\0') + "0000001750 ", thousand) + b + end,
         {{"a", 'f', 0, 1536}, {"b", 'f', 1536, 2560}},
         {"tar"}},
        // Two NULs or more end the field before its digits: 0 for all three tools, and the
        // members after it are all listed.
        {"size led by two NULs", with_field("a", 124, std::string(2, '\0') + "000001750 ", "") + b + end,
         {{"a", 'f', 0, 512}, {"b", 'f', 512, 1536}},
         {"tar", "bsdtar", "python"}},
        {"size of NULs only", with_field("a", 124, std::string(12, '\0'), "") + b + end,
         {{"a", 'f', 0, 512}, {"b", 'f', 512, 1536}},
         {"tar", "bsdtar", "python"}},
        // A ustar header of type '0' is a regular file whatever its name, and its data
        // follows: Python lists it so; GNU tar passes over the data too but calls it a
        // directory; bsdtar takes it for a directory without data.
        {"type 0 named with '/', ustar magic", with_checksum(tar_header("d/", '0', 5)) + padded("hello") + b + end,
         {{"d", 'f', 0, 1024}, {"b", 'f', 1024, 2048}},
         {"python"}},
        // Without the magic it is an old archiver's directory, its size not followed by
        // data, as bsdtar lists it (GNU tar and Python would pass over a record of data).
        {"type 0 named with '/', no magic", with_checksum(tar_header("d/", '0', 5, kV7)) + b + end,
         {{"d", 'd', 0, 512}, {"b", 'f', 512, 1536}},
         {"bsdtar"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(dir_ + "/A", r.archive);
        std::vector<std::pair<std::string, char>> want;
        for (const Member& m : r.listed) want.emplace_back(m.name, m.kind);
        for (const std::string& tool : r.follows) EXPECT_EQ(want, tool_lists(tool)) << tool;
        for (const std::vector<int>& chunks : {std::vector<int>{1 << 20}, std::vector<int>{1}, std::vector<int>{7, 333}}) {
            SCOPED_TRACE(chunks[0]);
            ana_reset_process(ana, '0');
            ListingCapture lis(ana);
            int status = 0;
            for_each_chunk(r.archive, chunks, [&](char* chunk, int n, size_t) {
                char msg[512] = "";
                if (const int st = cpio_analyze_buffer(ana, chunk, n, nullptr, nullptr, msg); st != 0) status = st;
            });
            EXPECT_EQ(0, status);
            const auto lines = split_lines(lis.text());
            ASSERT_EQ(r.listed.size(), lines.size()) << lis.text();
            for (size_t i = 0; i < lines.size(); ++i) {
                const LisLine l = parse_line(lines[i]);
                EXPECT_EQ(r.listed[i].name, strip_slash(l.name)) << lines[i];
                EXPECT_EQ(std::string(1, r.listed[i].kind), l.fields.at(0)) << lines[i];
                EXPECT_EQ(std::to_string(r.listed[i].start), l.fields.at(6)) << lines[i];
                EXPECT_EQ(std::to_string(r.listed[i].end), l.fields.at(7)) << lines[i];
            }
        }
    }
}

}  // namespace
