// The server's configuration listing: one line per section, or one line per
// setting, for the sections whose names begin with a filter.
#include <cctype>
#include <cstdio>

#include "maint_frame.hpp"

namespace q4dedup {
namespace {

std::string make_lowercase(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Case-blind prefix match; a name shorter than the filter never matches.
bool section_matches(const std::string& name, const std::string& lowered_filter) {
  return make_lowercase(name).compare(0, lowered_filter.size(), lowered_filter) == 0 &&
         name.size() >= lowered_filter.size();
}

void _config_list_printer_compact(const Configuration& config, const std::string& filter) {
  std::string lowered = make_lowercase(filter);
  for (const auto& [section, settings] : config.configMap) {
    if (!section_matches(section, lowered)) continue;
    std::printf("%s[", section.c_str());
    for (const auto& [key, value] : settings) std::printf("%s=%s;", key.c_str(), value.c_str());
    std::printf("]\n");
  }
}

void _config_list_printer(const Configuration& config, const std::string& filter) {
  std::string lowered = make_lowercase(filter);
  for (const auto& [section, settings] : config.configMap) {
    if (!section_matches(section, lowered)) continue;
    std::printf("%-30s\n", section.c_str());
    for (const auto& [key, value] : settings) std::printf(" - %-30s - %s\n", key.c_str(), value.c_str());
    std::printf("\n");
  }
}

}  // namespace
}  // namespace q4dedup

using q4dedup::DedupServiceClient;
using q4dedup::flat;

extern "C" {

int dedup_config_list(int bCompact, const char* szOptionFilter) {
  return flat(-1, [&] {
    bool ok = q4dedup::admin_call("Failed show Nq8 configuration", [&](DedupServiceClient& c) {
      std::string filter = q4dedup::text_arg(szOptionFilter, "option filter");
      q4dedup::Configuration config;
      c.getConfiguration(config);
      if (bCompact) {
        q4dedup::_config_list_printer_compact(config, filter);
      } else {
        q4dedup::_config_list_printer(config, filter);
      }
    });
    // A complete listing answers 1.
    return ok ? 1 : -1;
  });
}

}  // extern "C"
