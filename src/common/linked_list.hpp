// Generic circular doubly linked list with a head. Each element is one allocation:
// the link, then the caller's data block copied in. The interface passes pointers
// to the element data; the link sits directly in front of it.
#pragma once

#include <cstddef>
#include <cstdio>

extern "C" {

typedef struct s_list {
    struct s_list* forward;
    struct s_list* backward;
    size_t size;  // data bytes behind the link; 0 only in a list head
} l_list;

// The link in front of element data; the union keeps the data aligned for any scalar.
typedef struct {
    union {
        l_list ll;
        void* v;
        char c;
        unsigned char uc;
        short s;
        unsigned short us;
        int i;
        unsigned int ui;
        long l;
        unsigned long ul;
        float f;
        double d;
    } u;
} t_linkLL;

typedef struct {
    t_linkLL links;
} s_LL;
typedef s_LL* t_LL;

typedef int (*t_LLCompare)(const void* a, const void* b);
typedef void* (*t_LLApply)(void* data);

#define LL_LINK_BEFORE 0
#define LL_LINK_AFTER 1

// --- lists ---
t_LL ConsLL(void);
t_LL InitLL(t_LL head);
int IsEmptyLL(t_LL list);
unsigned long SizeLL(t_LL list);
t_LL EmptyLL(t_LL list);
void DestLL(t_LL list);

// --- insertion of copies; the result is the new element's data ---
void* InsLastLLf(t_LL list, size_t size, const void* data);
void* InsFirstLLf(t_LL list, size_t size, const void* data);
void* InsAftLLf(void* el, size_t size, const void* data);
void* InsBefLLf(void* el, size_t size, const void* data);
void* InsLLf(l_list* li, size_t size, const void* data, int linkin);

// --- walking ---
void* FirstElmLL(t_LL list);
void* LastElmLL(t_LL list);
void* NextElmLL(void* el);
void* PrevElmLL(void* el);
size_t IsElmLL(void* el);
int IsFirstElmLL(void* el);
int IsLastElmLL(void* el);
void* NextCElmLL(void* el);
void* PrevCElmLL(void* el);
void* NthElmLL(t_LL list, unsigned long num);
void* RelNthElmLL(void* el, unsigned long num);
int IsNthElmLL(t_LL list, unsigned long n, void* el);
unsigned long IndexElmLL(t_LL list, void* ind_el);
void** LookInLL(t_LL list);

// --- removal ---
void DelElmLL(void* el);
void* DelElmNeLL(void* el);
void* DelElmPrLL(void* el);
void* UnlinkLL(void* el);
void* UnlinkNeLL(void* el);
void* UnlinkPrLL(void* el);

// --- linking of caller-made elements (a t_linkLL followed by data) ---
void* LinkFirstLL(t_LL list, void* newEl);
void* LinkLastLL(t_LL list, void* newEl);
void* LinkAftLL(void* curr, void* newEl);
void* LinkBefLL(void* curr, void* newEl);
void* LinkInsFirstLLf(t_LL list, size_t size, void* newEl);
void* LinkInsLastLLf(t_LL list, size_t size, void* newEl);
void* LinkInsAftLLf(void* el, size_t size, void* newEl);
void* LinkInsBefLLf(void* el, size_t size, void* newEl);
void* LinkInsLLf(l_list* li, size_t size, void* newEl, int linkin);
void l_lafter(l_list* li, l_list* newl);
void l_lbefore(l_list* li, l_list* newl);
void l_linit(l_list* li);
void l_unlink(l_list* li);

// --- sorting and whole-list operations ---
t_LL MergeSortLL(t_LL list, t_LLCompare compar);
t_LL SysSortLL(t_LL list, t_LLCompare compar);
t_LL ReverseLL(t_LL list);
void* ApplyLL(t_LL list, t_LLApply apply);
t_LL ConsCopyLL(t_LL src);
t_LL ConsPtrLL(t_LL src);
void MoveListFirstLL(t_LL dest, t_LL src);
void MoveListLastLL(t_LL dest, t_LL src);
void MoveListAftLL(void* el, t_LL src);
void MoveListBefLL(void* el, t_LL src);
void MoveHeadFirstLL(t_LL dest, t_LL src, void* head);
void MoveHeadLastLL(t_LL dest, t_LL src, void* head);
void MoveHeadAftLL(void* el, t_LL src, void* head);
void MoveHeadBefLL(void* el, t_LL src, void* head);
void MoveTailFirstLL(t_LL dest, t_LL src, void* tail);
void MoveTailLastLL(t_LL dest, t_LL src, void* tail);
void MoveTailAftLL(void* el, t_LL src, void* tail);
void MoveTailBefLL(void* el, t_LL src, void* tail);
void CutPaste(l_list* first_out, l_list* first_not_out, l_list* dest);

// --- strings and text ---
// NULL-ended array of the element data pointers (elements hold strings); free() it.
char** LL2ArrStr(t_LL list);
void FprintLL(t_LL list, FILE* file, const char* bef, const char* control, const char* aft);
void printLL(t_LL list, const char* control);
const char* SscanLL(t_LL list, const char* String, const char* control, int termination);
void ConsistentLL(t_LL list);
void DebugLL(void);
// The list DebugLL checks.
extern t_LL dbLL;

}  // extern "C"
