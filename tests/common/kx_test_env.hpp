// A private configuration tree for tests: root file, product ini, transfer
// daemon ini and the directories they name, all below one temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ini_functions.hpp"

namespace kxtest {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kx_common_test_XXXXXX";
        char* d = ::mkdtemp(tmpl);
        path_ = d ? d : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Root file (via KELVA_INI) naming kx.ini and ktpd.ini; kx.ini has the [Pathes] keys.
class ConfigTree {
public:
    explicit ConfigTree(const std::string& extra_pathes = "", const std::string& ktpd_ini = "") {
        root = dir / "kelva.ini";
        kx_ini = dir / "kx.ini";
        ktpd = dir / "ktpd.ini";
        glbv_dir = dir / "glbv/";
        work_dir = dir / "work/";
        bin_dir = dir / "bin/";
        std::filesystem::create_directories(glbv_dir);
        std::filesystem::create_directories(work_dir);
        std::filesystem::create_directories(bin_dir);
        write_file(root, "KX_INI=" + kx_ini + "\nKTPD_INI=" + ktpd + "\nVMQ_INI=" + ktpd + "\n");
        write_file(kx_ini, "[Pathes]\ngv_rw_glbv=" + glbv_dir + "\ngv_rw_work=" + work_dir + "\ngv_ro_bin=" +
                               bin_dir + "\n" + extra_pathes + "[SERVER]\n");
        write_file(ktpd, ktpd_ini);
        ::setenv("KELVA_INI", root.c_str(), 1);
        ::unsetenv("KELVA_ROOT");
        // Never consult the machine's own root files; reader A reads the last candidate.
        kx::set_root_ini_candidates({dir / "none1.ini", root});
    }
    ~ConfigTree() {
        ::unsetenv("KELVA_INI");
        kx::set_root_ini_candidates({});
    }
    TempDir dir;
    std::string root, kx_ini, ktpd, glbv_dir, work_dir, bin_dir;
};

}  // namespace kxtest
