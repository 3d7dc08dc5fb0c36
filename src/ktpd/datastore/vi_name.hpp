// Reading of device names that carry Vederivi keys: "<any>+<URL-encoded VI:// path>+".
// Any name in which "VI://" shows up, as it stands or once decoded, is a Vederivi name:
// a malformed one is refused, never read as another back end's address, and only its
// masked form is ever shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest device name the channel layer takes; a longer one would be cut. It also keeps
// each key shorter than the channel layer's key buffers.
inline constexpr std::size_t kViNameMax = 511;

struct ViName {
    bool vederivi = false;  // the name is a Vederivi name, well formed or not
    bool valid = false;     // well formed: path holds the decoded "VI://" text
    std::string path;       // decoded path of a valid name (holds the keys)
    std::string shown;      // the name as logs, replies and process listings may show it
    std::string reason;     // why a malformed name is refused; shows no key
};

ViName vi_read_name(std::string_view name);

// "VI://key:secret@rest" -> "VI://******:******@rest", for a decoded path that
// vi_read_name found valid (any text before "VI://" kept).
std::string vi_mask_path(std::string_view path);
