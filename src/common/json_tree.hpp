// A small JSON tree: builder, text writer and parser. Nodes own their key, their
// string and their children; deleting a node deletes its subtree.
#pragma once

extern "C" {

typedef enum {
    JSON_NULL = 0,
    JSON_BOOL = 1,
    JSON_STRING = 2,
    JSON_NUMBER = 3,
    JSON_ARRAY = 4,
    JSON_OBJECT = 5
} JsonTag;

typedef struct JsonNode {
    struct JsonNode* parent;  // NULL for a root or a detached node
    struct JsonNode* prev;
    struct JsonNode* next;
    char* key;  // member name when the parent is an object
    JsonTag tag;
    union {
        bool bool_;
        char* string_;
        double number_;
        struct {
            struct JsonNode* head;
            struct JsonNode* tail;
        } children;
    };
} JsonNode;

// --- building and navigating ---
JsonNode* json_mkobject(void);
JsonNode* json_mkstring(const char* s);
JsonNode* json_mkarray(void);
JsonNode* json_mknull(void);
JsonNode* json_mkbool(bool b);
JsonNode* json_mknumber(double n);
void json_append_member(JsonNode* object, const char* key, JsonNode* value);
void json_prepend_member(JsonNode* object, const char* key, JsonNode* value);
void json_append_element(JsonNode* array, JsonNode* element);
void json_prepend_element(JsonNode* array, JsonNode* element);
void json_remove_from_parent(JsonNode* node);
void json_delete_(JsonNode* node);
JsonNode* json_first_child(const JsonNode* node);
JsonNode* json_find_element(JsonNode* array, int index);
JsonNode* json_find_member(JsonNode* object, const char* name);

// --- text; every returned text is heap memory the caller frees ---
// Compact when space is NULL, else indented with space as the unit.
char* json_stringify(const JsonNode* node, const char* space);
char* json_encode(const JsonNode* node);
char* json_encode_string(const char* str);
JsonNode* json_decode(const char* json);
bool json_validate(const char* json);
// Checks the invariants of a subtree; on a violation writes its description
// (at most 256 bytes with the terminator) to errmsg when it is not NULL.
bool json_check(const JsonNode* node, char errmsg[256]);

}  // extern "C"
