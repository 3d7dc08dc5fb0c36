/*
 * Builds, edits, parses, prints and checks JSON trees of heap nodes linked to their parent,
 * siblings and children. A node owns its key, its string and its children, so deleting it frees
 * the whole subtree. Decoding moves a single pointer through a NUL-terminated text by recursive
 * descent; encoding walks the tree into a std::string and copies that to the heap. A failed node
 * allocation or a broken linking rule ends the process, whereas malformed text just gives a null
 * result.
 */
#include "json_tree.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

// Ends the process, so the node builders never return null and their callers need no check.
[[noreturn]] void out_of_memory() {
    fputs("Out of memory.\n", stderr);
    exit(1);
}

// A broken tree must never be built on: stop as an assertion would, also in release builds.
void require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "json: assertion failed: %s\n", what);
        abort();
    }
}

char* dup_text(const char* s) {
    size_t len = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(len));
    if (copy == nullptr) out_of_memory();
    memcpy(copy, s, len);
    return copy;
}

// calloc leaves links, key and child list null, so a new node is detached, which the append and
// prepend functions demand, and a new container is empty.
JsonNode* mknode(JsonTag tag) {
    auto* node = static_cast<JsonNode*>(calloc(1, sizeof(JsonNode)));
    if (node == nullptr) out_of_memory();
    node->tag = tag;
    return node;
}

// The child's prev is taken from the old tail before the tail moves. In an empty list the child
// becomes both head and tail.
void append_node(JsonNode* parent, JsonNode* child) {
    child->parent = parent;
    child->prev = parent->children.tail;
    child->next = nullptr;
    if (parent->children.tail != nullptr)
        parent->children.tail->next = child;
    else
        parent->children.head = child;
    parent->children.tail = child;
}

void prepend_node(JsonNode* parent, JsonNode* child) {
    child->parent = parent;
    child->prev = nullptr;
    child->next = parent->children.head;
    if (parent->children.head != nullptr)
        parent->children.head->prev = child;
    else
        parent->children.tail = child;
    parent->children.head = child;
}

// The text comes from malloc, so whoever receives it releases it with free.
char* to_heap(const std::string& s) {
    char* out = static_cast<char*>(malloc(s.size() + 1));
    if (out == nullptr) out_of_memory();
    memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Escapes quotes, backslashes and control characters. Bytes from 0x80 up pass through unchanged,
// so UTF-8 text stays readable, and no check is made here that it is well formed.
void emit_string(std::string& out, const char* str) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p != 0; ++p) {
        unsigned char c = *p;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void emit_number(std::string& out, double n) {
    // JSON has no form for NaN or infinity, so they become null and do not come back as numbers.
    if (!std::isfinite(n)) {
        out += "null";
        return;
    }
    char buf[64];
    // Sixteen significant digits print 0.1 as "0.1", where seventeen would give
    // 0.10000000000000001. A whole number such as 3.0 prints as "3".
    snprintf(buf, sizeof(buf), "%.16g", n);
    out += buf;
}

void indent(std::string& out, const char* space, int level) {
    for (int i = 0; i < level; ++i) out += space;
}

// A null space gives compact text such as {"a":1}. Otherwise each child gets its own line,
// indented by level + 1 copies of space, and the closing bracket returns to the container's level.
// A string node must have its text set.
void emit_value(std::string& out, const JsonNode* node, const char* space, int level) {
    switch (node->tag) {
        case JSON_NULL:
            out += "null";
            return;
        case JSON_BOOL:
            out += node->bool_ ? "true" : "false";
            return;
        case JSON_STRING:
            emit_string(out, node->string_);
            return;
        case JSON_NUMBER:
            emit_number(out, node->number_);
            return;
        case JSON_ARRAY:
        case JSON_OBJECT:
            break;
    }
    bool object = node->tag == JSON_OBJECT;
    const JsonNode* child = node->children.head;
    // An empty container stays on one line even in the indented form.
    if (child == nullptr) {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? '{' : '[';
    if (space != nullptr) out += '\n';
    for (; child != nullptr; child = child->next) {
        if (space != nullptr) indent(out, space, level + 1);
        if (object) {
            emit_string(out, child->key != nullptr ? child->key : "");
            out += space != nullptr ? ": " : ":";
        }
        emit_value(out, child, space, level + 1);
        if (child->next != nullptr) out += ',';
        if (space != nullptr) out += '\n';
    }
    if (space != nullptr) indent(out, space, level);
    out += object ? '}' : ']';
}

// ---------------------------------------------------------------- parser

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
void skip_ws(const char*& p) {
    while (is_ws(*p)) ++p;
}

// Length of the well-formed UTF-8 character at p (RFC 3629), 0 when malformed.
int utf8_len(const unsigned char* p) {
    // Bytes are tested from left to right and the first bad one stops the test, so a character cut
    // off by the terminating NUL is refused without reading past it.
    unsigned char c = p[0];
    auto cont = [&](int i) { return p[i] >= 0x80 && p[i] <= 0xBF; };
    if (c < 0x80) return 1;
    // The narrower ranges after E0 and F0 and the absence of C0 and C1 rule out overlong forms, ED
    // stops before the surrogates, and F4 stops at U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return p[1] >= 0xA0 && p[1] <= 0xBF && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return p[1] >= 0x80 && p[1] <= 0x9F && cont(2) ? 3 : 0;
    if (c == 0xF0) return p[1] >= 0x90 && p[1] <= 0xBF && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return p[1] >= 0x80 && p[1] <= 0x8F && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

bool utf8_valid(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        int n = utf8_len(p);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// Reads exactly four digits and leaves p behind them. After a failure p may stand past the
// terminating NUL, so the caller must give up without reading on.
bool parse_hex4(const char*& p, unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        char c = *p++;
        out <<= 4;
        if (c >= '0' && c <= '9')
            out |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            out |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            out |= static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
    }
    return true;
}

// Expects a complete code point, with surrogate pairs already joined. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// On success p stands behind the closing quote. On failure out may hold part of the text and is
// not to be used.
bool parse_string(const char*& p, std::string& out) {
    if (*p != '"') return false;
    ++p;
    for (;;) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        // Raw control characters must be escaped in JSON. The same test catches the terminating
        // NUL of a string that is never closed.
        if (c == 0 || c < 0x20) return false;
        if (c == '\\') {
            ++p;
            // If the text ends right after the backslash, e is NUL and falls to the default case,
            // so p is not read again.
            char e = *p++;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp;
                    if (!parse_hex4(p, cp) || cp == 0) return false;
                    // A low surrogate is valid only as the second half of a pair, which the next
                    // step consumes.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned lo;
                        if (p[0] != '\\' || p[1] != 'u') return false;
                        p += 2;
                        if (!parse_hex4(p, lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
            continue;
        }
        int n = utf8_len(reinterpret_cast<const unsigned char*>(p));
        if (n == 0) return false;
        out.append(p, static_cast<size_t>(n));
        p += n;
    }
}

// The grammar is checked by hand because strtod alone would also take "+1", "0x10" or "inf". After
// a leading 0 no further digit is consumed, so "01" yields 0 and leaves the "1" for the caller to
// reject.
bool parse_number(const char*& p, double& out) {
    const char* start = p;
    if (*p == '-') ++p;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (*p >= '0' && *p <= '9') ++p;
    } else {
        return false;
    }
    if (*p == '.') {
        ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    // The copy ends where the checked number ends, so strtod cannot read further. A value too
    // large for a double, such as 1e999, is no error: it becomes infinity, which emit_number
    // prints as null.
    std::string text(start, p);
    out = strtod(text.c_str(), nullptr);
    return true;
}

JsonNode* parse_value(const char*& p);

// Expects p on the opening bracket. Errors leave the loop for the single cleanup at the end.
// Containers and values parse each other, so the call depth follows the nesting of the text.
JsonNode* parse_container(const char*& p, bool object) {
    JsonNode* node = mknode(object ? JSON_OBJECT : JSON_ARRAY);
    ++p;
    skip_ws(p);
    char close = object ? '}' : ']';
    if (*p == close) {
        ++p;
        return node;
    }
    for (;;) {
        std::string key;
        if (object) {
            if (!parse_string(p, key)) break;
            skip_ws(p);
            if (*p != ':') break;
            ++p;
            skip_ws(p);
        }
        JsonNode* child = parse_value(p);
        if (child == nullptr) break;
        // A repeated key is kept as a further member; json_find_member then returns the first one.
        if (object) child->key = dup_text(key.c_str());
        append_node(node, child);
        skip_ws(p);
        // After a comma another entry is required, so "[1,]" fails: ']' does not start a value.
        if (*p == ',') {
            ++p;
            skip_ws(p);
            continue;
        }
        if (*p == close) {
            ++p;
            return node;
        }
        break;
    }
    // Frees the children attached so far. A child that failed has already released its own parts
    // before returning null.
    json_delete_(node);
    return nullptr;
}

// The first character decides the kind, so the caller must have skipped white space. strncmp stops
// at the NUL, which keeps a cut-off word such as "nul" within the text. What follows a word is
// left to the caller: "nullx" leaves the "x".
JsonNode* parse_value(const char*& p) {
    switch (*p) {
        case 'n':
            if (strncmp(p, "null", 4) == 0) {
                p += 4;
                return mknode(JSON_NULL);
            }
            return nullptr;
        case 't':
            if (strncmp(p, "true", 4) == 0) {
                p += 4;
                return json_mkbool(true);
            }
            return nullptr;
        case 'f':
            if (strncmp(p, "false", 5) == 0) {
                p += 5;
                return json_mkbool(false);
            }
            return nullptr;
        case '"': {
            std::string s;
            if (!parse_string(p, s)) return nullptr;
            return json_mkstring(s.c_str());
        }
        case '[':
            return parse_container(p, false);
        case '{':
            return parse_container(p, true);
        default: {
            double n;
            if (!parse_number(p, n)) return nullptr;
            return json_mknumber(n);
        }
    }
}

// Walks depth first and stops at the first problem. Each node enters seen before its children are
// visited, so a cycle is reported instead of being followed forever.
bool check_node(const JsonNode* node, std::unordered_set<const JsonNode*>& seen, std::string& err) {
    if (!seen.insert(node).second) {
        err = "node reached twice (cycle)";
        return false;
    }
    int tag;
    memcpy(&tag, &node->tag, sizeof(tag));  // a damaged tag must not be loaded as the enum
    if (tag < JSON_NULL || tag > JSON_OBJECT) {
        err = "tag out of range";
        return false;
    }
    if (node->tag == JSON_BOOL) {
        // Looked at as a raw byte, because reading a bool that holds something other than 0 or 1
        // is undefined.
        unsigned char raw;
        memcpy(&raw, &node->bool_, 1);
        if (raw > 1) {
            err = "bool value is neither 0 nor 1";
            return false;
        }
    }
    if (node->key != nullptr && !utf8_valid(node->key)) {
        err = "key is not valid UTF-8";
        return false;
    }
    if (node->tag == JSON_STRING && node->string_ != nullptr && !utf8_valid(node->string_)) {
        err = "string is not valid UTF-8";
        return false;
    }
    if (node->tag != JSON_ARRAY && node->tag != JSON_OBJECT) return true;
    const JsonNode* prev = nullptr;
    const JsonNode* child = node->children.head;
    // An empty list has both ends null and a filled one has both set; anything else is damage.
    if ((child == nullptr) != (node->children.tail == nullptr)) {
        err = "head and tail disagree";
        return false;
    }
    // prev trails one child behind, which gives the expected back link, and after the loop it is
    // the last child to compare with the tail.
    for (; child != nullptr; prev = child, child = child->next) {
        if (child->parent != node) {
            err = "child does not point to its parent";
            return false;
        }
        if (child->prev != prev) {
            err = "child's prev link is wrong";
            return false;
        }
        if (node->tag == JSON_OBJECT && child->key == nullptr) {
            err = "object member without key";
            return false;
        }
        if (node->tag == JSON_ARRAY && child->key != nullptr) {
            err = "array element with key";
            return false;
        }
        if (!check_node(child, seen, err)) return false;
    }
    if (prev != node->children.tail) {
        err = "tail not reachable from head";
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- building

JsonNode* json_mkobject(void) { return mknode(JSON_OBJECT); }
JsonNode* json_mkarray(void) { return mknode(JSON_ARRAY); }
JsonNode* json_mknull(void) { return mknode(JSON_NULL); }

JsonNode* json_mkstring(const char* s) {
    JsonNode* node = mknode(JSON_STRING);
    // The text is copied, so the caller keeps its own; null is stored as an empty string.
    node->string_ = dup_text(s != nullptr ? s : "");
    return node;
}

JsonNode* json_mkbool(bool b) {
    JsonNode* node = mknode(JSON_BOOL);
    node->bool_ = b;
    return node;
}

JsonNode* json_mknumber(double n) {
    JsonNode* node = mknode(JSON_NUMBER);
    node->number_ = n;
    return node;
}

// The object takes ownership of value and frees it when deleted, while the key is copied. Existing
// members of the same name are not replaced.
void json_append_member(JsonNode* object, const char* key, JsonNode* value) {
    require(object != nullptr && object->tag == JSON_OBJECT, "object->tag == JSON_OBJECT");
    // A node that already has a parent would end up in two child lists and be freed twice, so it
    // must be detached first.
    require(value != nullptr && value->parent == nullptr, "value->parent == NULL");
    value->key = dup_text(key != nullptr ? key : "");
    append_node(object, value);
}

void json_prepend_member(JsonNode* object, const char* key, JsonNode* value) {
    require(object != nullptr && object->tag == JSON_OBJECT, "object->tag == JSON_OBJECT");
    require(value != nullptr && value->parent == nullptr, "value->parent == NULL");
    value->key = dup_text(key != nullptr ? key : "");
    prepend_node(object, value);
}

// The element's key is not touched, so it has to be null, as it is for a new or detached node;
// json_check reports an array element with a key.
void json_append_element(JsonNode* array, JsonNode* element) {
    require(array != nullptr && array->tag == JSON_ARRAY, "array->tag == JSON_ARRAY");
    require(element != nullptr && element->parent == nullptr, "element->parent == NULL");
    append_node(array, element);
}

void json_prepend_element(JsonNode* array, JsonNode* element) {
    require(array != nullptr && array->tag == JSON_ARRAY, "array->tag == JSON_ARRAY");
    require(element != nullptr && element->parent == nullptr, "element->parent == NULL");
    prepend_node(array, element);
}

// Does not free the node: the caller owns it again and may attach it elsewhere or delete it. A
// root node is left as it is, key included.
void json_remove_from_parent(JsonNode* node) {
    if (node == nullptr || node->parent == nullptr) return;
    JsonNode* parent = node->parent;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        parent->children.head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        parent->children.tail = node->prev;
    // The key belongs to the membership, not to the value, and clearing it lets the node go into
    // an array or under another name.
    free(node->key);
    node->key = nullptr;
    node->parent = nullptr;
    node->prev = nullptr;
    node->next = nullptr;
}

void json_delete_(JsonNode* node) {
    if (node == nullptr) return;
    // Unlinking comes first, so a surviving parent or sibling is not left pointing at freed
    // memory.
    json_remove_from_parent(node);
    if (node->tag == JSON_STRING) {
        free(node->string_);
    } else if (node->tag == JSON_ARRAY || node->tag == JSON_OBJECT) {
        JsonNode* child = node->children.head;
        while (child != nullptr) {
            // Read before the child is freed, since its links are gone afterwards.
            JsonNode* next = child->next;
            child->parent = nullptr;  // freed below without relinking siblings
            free(child->key);
            child->key = nullptr;
            json_delete_(child);
            child = next;
        }
    }
    free(node->key);
    free(node);
}

// Null means an empty container, a scalar or no node at all, so a loop over next can start here
// without testing the tag.
JsonNode* json_first_child(const JsonNode* node) {
    if (node == nullptr || (node->tag != JSON_ARRAY && node->tag != JSON_OBJECT)) return nullptr;
    return node->children.head;
}

// Counts from 0 and walks the list from the head, so following next is cheaper than asking for
// each index in turn. An index past the end gives null.
JsonNode* json_find_element(JsonNode* array, int index) {
    if (array == nullptr || array->tag != JSON_ARRAY || index < 0) return nullptr;
    JsonNode* child = array->children.head;
    for (int i = 0; child != nullptr && i < index; ++i) child = child->next;
    return child;
}

// Compares names exactly, case included, and returns the first match still owned by the object.
JsonNode* json_find_member(JsonNode* object, const char* name) {
    if (object == nullptr || object->tag != JSON_OBJECT || name == nullptr) return nullptr;
    for (JsonNode* child = object->children.head; child != nullptr; child = child->next)
        if (child->key != nullptr && strcmp(child->key, name) == 0) return child;
    return nullptr;
}

// ---------------------------------------------------------------- text

char* json_stringify(const JsonNode* node, const char* space) {
    std::string out;
    // A null node gives an empty string, not a null pointer, so the result can be freed and
    // printed in every case.
    if (node != nullptr) emit_value(out, node, space, 0);
    return to_heap(out);
}

char* json_encode(const JsonNode* node) { return json_stringify(node, nullptr); }

char* json_encode_string(const char* str) {
    std::string out;
    emit_string(out, str != nullptr ? str : "");
    return to_heap(out);
}

// Accepts one value with white space around it. The caller owns the tree and releases it with
// json_delete_.
JsonNode* json_decode(const char* json) {
    if (json == nullptr) return nullptr;
    const char* p = json;
    skip_ws(p);
    JsonNode* node = parse_value(p);
    if (node == nullptr) return nullptr;
    skip_ws(p);
    // Text left over after the value makes the whole input invalid, as in "1 2" or "01".
    if (*p != '\0') {
        json_delete_(node);
        return nullptr;
    }
    return node;
}

// Builds the full tree and throws it away, so a caller who needs the content should decode once
// and test for null.
bool json_validate(const char* json) {
    JsonNode* node = json_decode(json);
    if (node == nullptr) return false;
    json_delete_(node);
    return true;
}

// errmsg is written only on failure and must then have room for 256 bytes; it may be null. A null
// tree counts as valid.
bool json_check(const JsonNode* node, char errmsg[256]) {
    if (node == nullptr) return true;
    std::unordered_set<const JsonNode*> seen;
    std::string err;
    bool ok = check_node(node, seen, err);
    if (!ok && errmsg != nullptr) snprintf(errmsg, 256, "%s", err.c_str());
    return ok;
}
