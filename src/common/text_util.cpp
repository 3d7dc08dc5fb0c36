#include "common/text_util.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/glbv.hpp"

namespace kx {

std::vector<std::string> split_fields(std::string_view text, char delim) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(delim, from);
        out.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

std::string glbv_get(const std::string& name) {
    // glbv answers at most 512 bytes and may rewrite the name in place.
    char value[1024] = "";
    std::string n = name;
    glbv('r', n.data(), value);
    return value;
}

std::string glbv_get_or_empty(const std::string& name) {
    std::string v = glbv_get(name);
    return !v.empty() && v[0] == '?' ? std::string() : v;
}

void glbv_put(const std::string& name, const std::string& value) {
    std::string n = name;
    std::string v = value;
    v.resize(std::max<std::size_t>(v.size(), 512), '\0');  // glbv may answer into it
    glbv('w', n.data(), v.data());
}

bool local_time_text(std::int64_t t, char* out, std::size_t size) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tmv{};
    char buf[64];
    if (localtime_r(&tt, &tmv) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv) == 0)
        return false;
    std::snprintf(out, size, "%s", buf);
    return true;
}

std::string local_time_text(std::int64_t t) {
    char buf[64] = "";
    local_time_text(t, buf, sizeof buf);
    return buf;
}

std::string errno_text(int err, std::string_view context) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string out(context);
    if (!out.empty()) out += ": ";
    out += text;
    return out;
}

}  // namespace kx
