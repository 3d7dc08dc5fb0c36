/*
 * Circular doubly linked lists of raw memory blocks, where callers hold pointers to the data and
 * the code steps back over a link header to reach the neighbours. The list head is itself a link
 * in the ring, marked by size 0, so inserting, removing and moving need no special case for empty
 * lists. The insert, link, move and delete calls reduce to a few pointer primitives, while the
 * sorts reorder links without moving data. Both sorts keep their comparator in a file-level
 * variable and the text reader shares one record buffer, so these calls must not overlap or nest.
 * Allocation failure ends the process.
 */
#include "linked_list.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char NullMall[] = "malloc returned NULL";
const char ZeroSize[] = "element with zero size";
// Upper bound for the counting walks in ConsistentLL.
const unsigned long maxSize = UINT64_MAX - 1;

// Comparator of the merge sort, set by MergeSortLL before sort_run uses it. A comparator that
// itself calls MergeSortLL would replace it in mid-sort.
t_LLCompare listcompare = nullptr;
// Comparator of SysSortLL, kept here because qsort hands its callback no context argument.
t_LLCompare UserCompare = nullptr;
// SscanLL packs one record here before copying it into an element, which limits a record to 100
// bytes.
char BuffLL[100];

// Does not return, so callers use their new pointer without a further check.
[[noreturn]] void out_of_memory(const char* where) {
    fprintf(stderr, "In %s: %s \n", where, NullMall);
    exit(-1);
}

// The header lies directly before the data, so el must come from this list code or have a t_linkLL
// in front of it. Any other pointer makes this read unrelated memory.
inline l_list* link_of(void* el) { return &(static_cast<t_linkLL*>(el) - 1)->u.ll; }
// Inverse of link_of. Applied to the head it gives a non-null address that is no element; IsElmLL
// tells the two apart.
inline void* data_of(l_list* li) { return reinterpret_cast<t_linkLL*>(li) + 1; }
inline l_list* head_of(t_LL list) { return &list->links.u.ll; }

// Sorts the n links from *start along their forward pointers; *start becomes the
// first sorted link and the last one points on to the link that followed the run.
l_list* sort_run(l_list** start, unsigned long n) {
    // The run is measured by n alone, not by an end pointer, and n must be at least 1. Backward
    // pointers are ignored and are stale until relink_backward runs.
    if (n == 1) return (*start)->forward;
    if (n == 2) {
        l_list* a = *start;
        l_list* b = a->forward;
        l_list* rest = b->forward;
        if (listcompare(data_of(a), data_of(b)) > 0) {
            *start = b;
            // rest was saved above, because this line overwrites the only forward pointer that
            // leads to it.
            b->forward = a;
            a->forward = rest;
        }
        return rest;
    }
    // The first part gets the odd link: n = 5 splits into n1 = 3 and n2 = 2.
    unsigned long n2 = n / 2;
    unsigned long n1 = n - n2;
    l_list* first = *start;
    // Sorting the first part returns the link after it, which is where the second part starts; the
    // second call likewise yields the link after the whole run.
    l_list* second = sort_run(&first, n1);
    l_list* rest = sort_run(&second, n2);
    l_list* merged = nullptr;
    // tail points at the forward field to fill next, or at merged at first, so the first link
    // needs no special case.
    l_list** tail = &merged;
    // Taking from the first part on equality keeps equal elements in order.
    while (n1 > 0 && n2 > 0) {
        if (listcompare(data_of(first), data_of(second)) <= 0) {
            *tail = first;
            tail = &first->forward;
            first = first->forward;
            --n1;
        } else {
            *tail = second;
            tail = &second->forward;
            second = second->forward;
            --n2;
        }
    }
    for (; n1 > 0; --n1) {
        *tail = first;
        tail = &first->forward;
        first = first->forward;
    }
    for (; n2 > 0; --n2) {
        *tail = second;
        tail = &second->forward;
        second = second->forward;
    }
    *tail = rest;
    *start = merged;
    return rest;
}

// Rebuilds every backward pointer from the forward ring. The forward chain must already lead back
// to head, or the loop does not end.
void relink_backward(l_list* head) {
    l_list* prev = head;
    for (l_list* li = head->forward; li != head; li = li->forward) {
        li->backward = prev;
        prev = li;
    }
    head->backward = prev;
}

int IntCompare(const void* a, const void* b) {
    // qsort passes the addresses of array slots, and each slot holds a link pointer, hence the
    // extra dereference before the user's comparator sees element data.
    l_list* la = *static_cast<l_list* const*>(a);
    l_list* lb = *static_cast<l_list* const*>(b);
    return UserCompare(data_of(la), data_of(lb));
}

// The copy belongs to the caller. NULL input and failed allocation both end the process, so the
// result is never NULL.
char* LL_strdup(const char* s) {
    if (s == nullptr) {
        fprintf(stderr, "NULL passed to strdup \n");
        exit(-1);
    }
    size_t len = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(len));
    if (copy == nullptr) {
        fprintf(stderr, "malloc returned NULL in strdup\n");
        exit(-1);
    }
    memcpy(copy, s, len);
    return copy;
}

}  // namespace

// The list that DebugLL checks. While it is NULL, DebugLL only reports the NULL pointer.
t_LL dbLL = nullptr;

// ---------------------------------------------------------------- link primitives

void l_linit(l_list* li) {
    // A link that points to itself is an empty ring: for a head this means an empty list, for an
    // element that it is detached.
    li->forward = li;
    li->backward = li;
}

// Puts newl between li and its successor. newl must not be in a list, since its old neighbours are
// not updated.
void l_lafter(l_list* li, l_list* newl) {
    newl->forward = li->forward;
    newl->backward = li;
    // The old successor is reached through li->forward, so it must be updated before li->forward
    // changes.
    li->forward->backward = newl;
    li->forward = newl;
}

void l_lbefore(l_list* li, l_list* newl) { l_lafter(li->backward, newl); }

void l_unlink(l_list* li) {
    li->backward->forward = li->forward;
    li->forward->backward = li->backward;
    // Self-linking drops the stale neighbours, so unlinking the same link again changes nothing.
    // The size is kept, which lets the element be linked in again.
    l_linit(li);
}

// ---------------------------------------------------------------- lists

t_LL ConsLL(void) {
    auto* list = static_cast<t_LL>(malloc(sizeof(s_LL)));
    if (list == nullptr) out_of_memory("CreatLL");
    return InitLL(list);
}

// Makes a caller-supplied head an empty list. Elements already linked to it are neither freed nor
// detached.
t_LL InitLL(t_LL head) {
    l_linit(head_of(head));
    // Size 0 is the mark of the head; the walking functions rely on it to recognise the end of the
    // list.
    head_of(head)->size = 0;
    return head;
}

int IsEmptyLL(t_LL list) { return head_of(list)->forward == head_of(list) ? 1 : 0; }

// Counts by walking the whole ring, as no count is stored, so avoid calling it in a loop
// condition.
unsigned long SizeLL(t_LL list) {
    unsigned long n = 0;
    for (l_list* li = head_of(list)->forward; li != head_of(list); li = li->forward) ++n;
    return n;
}

// Frees the elements but keeps the head usable. Memory that an element merely points to is not
// freed.
t_LL EmptyLL(t_LL list) {
    l_list* head = head_of(list);
    l_list* li = head->forward;
    while (li != head) {
        // The successor must be read before free releases the link that holds it.
        l_list* next = li->forward;
        free(li);
        li = next;
    }
    l_linit(head);
    return list;
}

// Frees the head as well, so it suits lists from ConsLL, ConsCopyLL or ConsPtrLL, not a head in
// static or stack storage set up by InitLL.
void DestLL(t_LL list) {
    if (list == nullptr) return;
    EmptyLL(list);
    free(list);
}

// ---------------------------------------------------------------- insertion

void* InsLLf(l_list* li, size_t size, const void* data, int linkin) {
    // An element of size 0 could not be told from the head, so it is refused with NULL and the
    // list stays unchanged.
    if (size == 0) {
        fprintf(stderr, "In %s: %s \n", "InsLLf", ZeroSize);
        return nullptr;
    }
    // Header and data share one block, so a single free of the link releases both.
    auto* link = static_cast<t_linkLL*>(malloc(sizeof(t_linkLL) + size));
    if (link == nullptr) out_of_memory("InsLLf");
    l_list* newl = &link->u.ll;
    if (linkin == LL_LINK_AFTER)
        l_lafter(li, newl);
    else
        l_lbefore(li, newl);
    newl->size = size;
    void* el = data_of(newl);
    // data is copied byte by byte; with NULL the element starts zeroed and the caller fills it
    // through the returned pointer.
    if (data != nullptr)
        memcpy(el, data, size);
    else
        memset(el, 0, size);
    return el;
}

// In a ring the place before the head is the end of the list, and the place after it is the front.
void* InsLastLLf(t_LL list, size_t size, const void* data) { return InsLLf(head_of(list), size, data, LL_LINK_BEFORE); }
void* InsFirstLLf(t_LL list, size_t size, const void* data) { return InsLLf(head_of(list), size, data, LL_LINK_AFTER); }
void* InsAftLLf(void* el, size_t size, const void* data) { return InsLLf(link_of(el), size, data, LL_LINK_AFTER); }
void* InsBefLLf(void* el, size_t size, const void* data) { return InsLLf(link_of(el), size, data, LL_LINK_BEFORE); }

// ---------------------------------------------------------------- walking

void* FirstElmLL(t_LL list) { return data_of(head_of(list)->forward); }
void* LastElmLL(t_LL list) { return data_of(head_of(list)->backward); }
void* NextElmLL(void* el) { return data_of(link_of(el)->forward); }
void* PrevElmLL(void* el) { return data_of(link_of(el)->backward); }
// Returns the element's size, which doubles as the test: 0 means that el is the head position.
size_t IsElmLL(void* el) { return link_of(el)->size; }
int IsFirstElmLL(void* el) { return IsElmLL(el) != 0 && link_of(el)->backward->size == 0 ? 1 : 0; }
int IsLastElmLL(void* el) { return IsElmLL(el) != 0 && link_of(el)->forward->size == 0 ? 1 : 0; }

// Walks cyclically by stepping over the head: after the last element comes the first, and a lone
// element is its own successor.
void* NextCElmLL(void* el) {
    l_list* li = link_of(el)->forward;
    if (li->size == 0) li = li->forward;
    return data_of(li);
}

void* PrevCElmLL(void* el) {
    l_list* li = link_of(el)->backward;
    if (li->size == 0) li = li->backward;
    return data_of(li);
}

// Counts from 1, with 0 giving the head position. Larger numbers wrap through the head: in a list
// of 3, num 4 is the head position again and num 5 the first element.
void* NthElmLL(t_LL list, unsigned long num) {
    l_list* li = head_of(list);
    for (unsigned long i = 0; i < num; ++i) li = li->forward;
    return data_of(li);
}

// Steps forward from el, so 0 returns el itself. The head counts as one step when the walk passes
// it.
void* RelNthElmLL(void* el, unsigned long num) {
    l_list* li = link_of(el);
    for (unsigned long i = 0; i < num; ++i) li = li->forward;
    return data_of(li);
}

int IsNthElmLL(t_LL list, unsigned long n, void* el) { return NthElmLL(list, n) == el ? 1 : 0; }

// Compares addresses, not contents. The result counts from 1 to match NthElmLL, and 0 means not
// found.
unsigned long IndexElmLL(t_LL list, void* ind_el) {
    unsigned long i = 1;
    for (l_list* li = head_of(list)->forward; li != head_of(list); li = li->forward, ++i)
        if (data_of(li) == ind_el) return i;
    return 0;
}

// Slot 0 holds the list and slots 1 to n the elements, matching IndexElmLL. The caller frees the
// array only; its entries point into the live list, and no terminator follows them.
void** LookInLL(t_LL list) {
    unsigned long n = SizeLL(list);
    auto** arr = static_cast<void**>(malloc((n + 1) * sizeof(void*)));
    if (arr == nullptr) out_of_memory("LookInLL");
    arr[0] = list;
    unsigned long i = 1;
    for (l_list* li = head_of(list)->forward; li != head_of(list); li = li->forward) arr[i++] = data_of(li);
    return arr;
}

// ---------------------------------------------------------------- removal

void* UnlinkLL(void* el) {
    l_unlink(link_of(el));
    return el;
}

void* UnlinkNeLL(void* el) {
    // The neighbour must be read first: once unlinked, el points to itself and NextElmLL would
    // return el.
    void* next = NextElmLL(el);
    UnlinkLL(el);
    return next;
}

void* UnlinkPrLL(void* el) {
    void* prev = PrevElmLL(el);
    UnlinkLL(el);
    return prev;
}

// The header must be the start of a malloc block, as it is for elements made by InsLLf. An already
// detached element is accepted too.
void DelElmLL(void* el) {
    l_unlink(link_of(el));
    free(link_of(el));
}

void* DelElmNeLL(void* el) {
    // Read before the deletion, which frees the link holding this pointer. For the last element
    // the result is the head position, where IsElmLL gives 0.
    void* next = NextElmLL(el);
    DelElmLL(el);
    return next;
}

void* DelElmPrLL(void* el) {
    void* prev = PrevElmLL(el);
    DelElmLL(el);
    return prev;
}

// ---------------------------------------------------------------- linking caller-made elements

void* LinkFirstLL(t_LL list, void* newEl) {
    l_lafter(head_of(list), link_of(newEl));
    return newEl;
}

void* LinkLastLL(t_LL list, void* newEl) {
    l_lbefore(head_of(list), link_of(newEl));
    return newEl;
}

void* LinkAftLL(void* curr, void* newEl) {
    l_lafter(link_of(curr), link_of(newEl));
    return newEl;
}

void* LinkBefLL(void* curr, void* newEl) {
    l_lbefore(link_of(curr), link_of(newEl));
    return newEl;
}

// Like InsLLf but for existing memory: it also records the size in the header. The size must not
// be 0, or walks would take the element for the head.
void* LinkInsLLf(l_list* li, size_t size, void* newEl, int linkin) {
    l_list* newl = link_of(newEl);
    if (linkin == LL_LINK_AFTER)
        l_lafter(li, newl);
    else
        l_lbefore(li, newl);
    newl->size = size;
    return newEl;
}

void* LinkInsFirstLLf(t_LL list, size_t size, void* newEl) {
    return LinkInsLLf(head_of(list), size, newEl, LL_LINK_AFTER);
}
void* LinkInsLastLLf(t_LL list, size_t size, void* newEl) {
    return LinkInsLLf(head_of(list), size, newEl, LL_LINK_BEFORE);
}
void* LinkInsAftLLf(void* el, size_t size, void* newEl) { return LinkInsLLf(link_of(el), size, newEl, LL_LINK_AFTER); }
void* LinkInsBefLLf(void* el, size_t size, void* newEl) {
    return LinkInsLLf(link_of(el), size, newEl, LL_LINK_BEFORE);
}

// ---------------------------------------------------------------- sorting and whole-list operations

t_LL MergeSortLL(t_LL list, t_LLCompare compar) {
    unsigned long n = SizeLL(list);
    listcompare = compar;
    if (n < 2) return list;
    l_list* head = head_of(list);
    // sort_run changes this local copy, and the head takes up the new first link only when the run
    // is finished.
    l_list* first = head->forward;
    sort_run(&first, n);
    head->forward = first;
    // The sorted run's last link points on to the head already.
    relink_backward(head);
    return list;
}

// Sorts an array of link pointers with qsort, then rebuilds the ring. Unlike MergeSortLL it does
// not promise to keep the order of equal elements.
t_LL SysSortLL(t_LL list, t_LLCompare compar) {
    unsigned long n = SizeLL(list);
    UserCompare = compar;
    if (n < 2) return list;
    auto** arr = static_cast<l_list**>(malloc(n * sizeof(l_list*)));
    if (arr == nullptr) out_of_memory("SysSortLL");
    l_list* head = head_of(list);
    unsigned long i = 0;
    for (l_list* li = head->forward; li != head; li = li->forward) arr[i++] = li;
    qsort(arr, n, sizeof(l_list*), IntCompare);
    // Emptying the ring first lets each append below set both directions afresh; the old pointers
    // in the links are overwritten.
    l_linit(head);
    for (i = 0; i < n; ++i) l_lbefore(head, arr[i]);
    free(arr);
    return list;
}

t_LL ReverseLL(t_LL list) {
    l_list* head = head_of(list);
    l_list* li = head;
    // Swaps the two pointers of every link, the head included. The loop starts at the head, so the
    // test has to come after the first step.
    do {
        l_list* next = li->forward;
        li->forward = li->backward;
        li->backward = next;
        li = next;
    } while (li != head);
    return list;
}

// Stops at the first non-NULL result and returns it; NULL means that every element was visited.
void* ApplyLL(t_LL list, t_LLApply apply) {
    l_list* head = head_of(list);
    for (l_list* li = head->forward; li != head;) {
        // Saved before the call so that apply may delete or unlink the element it is given, though
        // not the one after it.
        l_list* next = li->forward;
        void* r = apply(data_of(li));
        if (r != nullptr) return r;
        li = next;
    }
    return nullptr;
}

// Copies the bytes of each element, so pointers stored inside elements are shared between both
// lists.
t_LL ConsCopyLL(t_LL src) {
    t_LL dest = ConsLL();
    for (l_list* li = head_of(src)->forward; li != head_of(src); li = li->forward)
        InsLastLLf(dest, li->size, data_of(li));
    return dest;
}

// Each new element holds the address of a source element. It is usable only while that element
// lives, and comparators on this list receive a pointer to a pointer.
t_LL ConsPtrLL(t_LL src) {
    t_LL dest = ConsLL();
    for (l_list* li = head_of(src)->forward; li != head_of(src); li = li->forward) {
        void* p = data_of(li);
        InsLastLLf(dest, sizeof(void*), &p);
    }
    return dest;
}

// Moves the links from first_out up to but not including first_not_out to the place after dest.
// With A B C, first_out A and first_not_out C, A and B move and C stays. The run must be
// contiguous, and dest must lie outside it.
void CutPaste(l_list* first_out, l_list* first_not_out, l_list* dest) {
    if (first_out == first_not_out) return;
    // Found before the cut, which redirects first_not_out->backward.
    l_list* last_out = first_not_out->backward;
    first_out->backward->forward = first_not_out;
    first_not_out->backward = first_out->backward;
    l_list* after = dest->forward;
    dest->forward = first_out;
    first_out->backward = dest;
    last_out->forward = after;
    after->backward = last_out;
}

// Taking the run from the first link up to the source's head moves everything and leaves src empty
// but usable. An empty src gives equal bounds, so nothing happens.
void MoveListFirstLL(t_LL dest, t_LL src) { CutPaste(head_of(src)->forward, head_of(src), head_of(dest)); }
void MoveListLastLL(t_LL dest, t_LL src) {
    CutPaste(head_of(src)->forward, head_of(src), head_of(dest)->backward);
}
void MoveListAftLL(void* el, t_LL src) { CutPaste(head_of(src)->forward, head_of(src), link_of(el)); }
void MoveListBefLL(void* el, t_LL src) { CutPaste(head_of(src)->forward, head_of(src), link_of(el)->backward); }
// Moves the elements in front of head; head itself stays in src as its new first element. It must
// belong to src, which is not checked.
void MoveHeadFirstLL(t_LL dest, t_LL src, void* head) {
    CutPaste(head_of(src)->forward, link_of(head), head_of(dest));
}
void MoveHeadLastLL(t_LL dest, t_LL src, void* head) {
    CutPaste(head_of(src)->forward, link_of(head), head_of(dest)->backward);
}
void MoveHeadAftLL(void* el, t_LL src, void* head) { CutPaste(head_of(src)->forward, link_of(head), link_of(el)); }
void MoveHeadBefLL(void* el, t_LL src, void* head) {
    CutPaste(head_of(src)->forward, link_of(head), link_of(el)->backward);
}
// Moves tail and everything after it, so unlike the MoveHead calls the named element goes along.
void MoveTailFirstLL(t_LL dest, t_LL src, void* tail) { CutPaste(link_of(tail), head_of(src), head_of(dest)); }
void MoveTailLastLL(t_LL dest, t_LL src, void* tail) {
    CutPaste(link_of(tail), head_of(src), head_of(dest)->backward);
}
void MoveTailAftLL(void* el, t_LL src, void* tail) { CutPaste(link_of(tail), head_of(src), link_of(el)); }
void MoveTailBefLL(void* el, t_LL src, void* tail) {
    CutPaste(link_of(tail), head_of(src), link_of(el)->backward);
}

// ---------------------------------------------------------------- strings and text

char** LL2ArrStr(t_LL list) {
    unsigned long n = SizeLL(list);
    auto** arr = static_cast<char**>(malloc((n + 1) * sizeof(char*)));
    if (arr == nullptr) out_of_memory("LL2ArrStr");
    unsigned long i = 0;
    for (l_list* li = head_of(list)->forward; li != head_of(list); li = li->forward)
        arr[i++] = static_cast<char*>(data_of(li));
    arr[i] = nullptr;
    return arr;
}

namespace {
// Letters that end a conversion. Flags, widths, precision and length letters are not listed and so
// are skipped over.
const char kConversions[] = "diuoxXfegcsS%";

// One conversion of a control text: [start, end) with its letter.
struct Conversion {
    const char* start;
    const char* end;
    char letter;
    bool skip;
    bool is_long;
};

// Finds the next conversion from p on; the text between p and c.start is literal. For "%5.2lf" it
// sets letter f and is_long, for "%*d" letter d and skip.
bool next_conversion(const char* p, Conversion& c) {
    const char* pct = strchr(p, '%');
    if (pct == nullptr) return false;
    const char* q = pct + 1;
    c.skip = *q == '*';
    if (c.skip) ++q;
    c.is_long = false;
    // The test for the terminator must come first, because strchr would also find '\0' in the
    // letter table.
    while (*q != '\0' && strchr(kConversions, *q) == nullptr) {
        if (*q == 'l') c.is_long = true;
        ++q;
    }
    // An unfinished conversion at the end of the text counts as none.
    if (*q == '\0') return false;
    c.start = pct;
    c.end = q + 1;
    c.letter = *q;
    return true;
}

// Size of the value a conversion takes from a record.
size_t value_size(const Conversion& c, const char* d) {
    switch (c.letter) {
        case 'c': case '%':
            return 1;
        case 's':
            return sizeof(char*);
        case 'S':
            // Needs a terminator inside the record; FprintLL looks for one with memchr before
            // calling this.
            return strlen(d) + 1;
        case 'e': case 'f': case 'g':
            return c.is_long ? sizeof(double) : sizeof(float);
        default:
            // Integers are always int-sized, so an l in "%ld" does not widen the field.
            return sizeof(int);
    }
}
}  // namespace

// Prints each element by applying control to its bytes. Values lie back to back without padding:
// with a 4-byte int, "%d %lf" reads the int at offset 0 and the double at offset 4. A struct with
// padding between its fields does not fit this layout.
void FprintLL(t_LL list, FILE* file, const char* bef, const char* control, const char* aft) {
    if (file == nullptr || control == nullptr) return;
    if (bef != nullptr) fputs(bef, file);
    for (l_list* li = head_of(list)->forward; li != head_of(list); li = li->forward) {
        const char* d = static_cast<const char*>(data_of(li));
        const char* end = d + li->size;
        const char* p = control;
        Conversion c;
        while (next_conversion(p, c)) {
            fwrite(p, 1, static_cast<size_t>(c.start - p), file);
            // A record shorter than its control text is not read past its end.
            if (c.letter != 'S' && d + value_size(c, d) > end) return;
            if (c.letter == 'S' && memchr(d, '\0', static_cast<size_t>(end - d)) == nullptr) return;
            size_t step = value_size(c, d);
            // A starred conversion prints nothing, but its value is still stepped over below.
            if (!c.skip) {
                std::string fmt(c.start, c.end);
                // S marks text stored inside the record, while s marks a stored pointer. printf
                // needs a plain s for both.
                if (c.letter == 'S') fmt.back() = 's';
                switch (c.letter) {
                    case '%':
                        fputc('%', file);
                        break;
                    case 'c':
                        fprintf(file, fmt.c_str(), *d);
                        break;
                    case 's': {
                        const char* s;
                        // Copied out instead of dereferenced, because packed values may be
                        // misaligned for their type.
                        memcpy(&s, d, sizeof(s));
                        fprintf(file, fmt.c_str(), s != nullptr ? s : "(null)");
                        break;
                    }
                    case 'S':
                        fprintf(file, fmt.c_str(), d);
                        break;
                    case 'e': case 'f': case 'g':
                        if (c.is_long) {
                            double v;
                            memcpy(&v, d, sizeof(v));
                            fprintf(file, fmt.c_str(), v);
                        } else {
                            float v;
                            memcpy(&v, d, sizeof(v));
                            fprintf(file, fmt.c_str(), static_cast<double>(v));
                        }
                        break;
                    default: {
                        int v;
                        memcpy(&v, d, sizeof(v));
                        // The value is an int, so the l is dropped to make the format match: "%ld"
                        // becomes "%d".
                        std::string ifmt;
                        for (char ch : fmt)
                            if (ch != 'l') ifmt += ch;
                        fprintf(file, ifmt.c_str(), v);
                        break;
                    }
                }
            }
            d += step;
            p = c.end;
        }
        fputs(p, file);
    }
    if (aft != nullptr) fputs(aft, file);
}

void printLL(t_LL list, const char* control) { FprintLL(list, stdout, "", control, "\n"); }

// Appends records parsed from String. termination 0 reads until a record fails, a positive value
// demands that many, and -1 takes the count from the text: "2 10 20" with "%d" adds 10 and 20.
// Returns the position after the last full record, or NULL if the count is missed; elements
// already added then stay in the list.
const char* SscanLL(t_LL list, const char* String, const char* control, int termination) {
    if (String == nullptr || control == nullptr) return nullptr;
    const char* s = String;
    int wanted = termination;
    if (termination == -1) {
        int consumed = 0;
        if (sscanf(s, "%d%n", &wanted, &consumed) != 1) return nullptr;
        s += consumed;
    }
    int read = 0;
    while (termination == 0 || read < wanted) {
        size_t used = 0;
        const char* p = control;
        Conversion c;
        bool ok = true;
        const char* t = s;
        while (next_conversion(p, c)) {
            std::string fmt(p, c.end);  // literal text, then the conversion
            int consumed = 0;
            // The added %n reports how many characters were used, which is how far t moves on.
            fmt += "%n";
            if (c.letter == 'S') fmt[fmt.size() - 3] = 's';
            int got;
            if (c.skip || c.letter == '%') {
                sscanf(t, fmt.c_str(), &consumed);
                // sscanf does not count suppressed conversions, so the position written by %n
                // serves as the sign of success.
                got = consumed > 0 ? 1 : 0;
            } else if (c.letter == 's' || c.letter == 'S') {
                char word[100];
                std::string wfmt(p, c.start);
                // The width is fixed at 99 to leave room for the terminator in word, whatever
                // width control gives.
                wfmt += "%99s%n";
                got = sscanf(t, wfmt.c_str(), word, &consumed);
                if (got == 1) {
                    if (c.letter == 's') {
                        // The record stores a pointer to this heap copy. Freeing the element does
                        // not free the string, so that is left to the list's user.
                        char* copy = LL_strdup(word);
                        if (used + sizeof(copy) > sizeof(BuffLL)) return nullptr;
                        memcpy(BuffLL + used, &copy, sizeof(copy));
                        used += sizeof(copy);
                    } else {
                        size_t len = strlen(word) + 1;
                        if (used + len > sizeof(BuffLL)) return nullptr;
                        memcpy(BuffLL + used, word, len);
                        used += len;
                    }
                }
            } else if (c.letter == 'c') {
                char v;
                got = sscanf(t, fmt.c_str(), &v, &consumed);
                if (got == 1 && used + 1 <= sizeof(BuffLL)) BuffLL[used++] = v;
            } else if (c.letter == 'e' || c.letter == 'f' || c.letter == 'g') {
                if (c.is_long) {
                    double v;
                    got = sscanf(t, fmt.c_str(), &v, &consumed);
                    if (got == 1 && used + sizeof(v) <= sizeof(BuffLL)) memcpy(BuffLL + used, &v, sizeof(v));
                    // Counted even when the value did not fit, so that the check after the
                    // branches sees the overflow and rejects the record.
                    used += sizeof(v);
                } else {
                    float v;
                    got = sscanf(t, fmt.c_str(), &v, &consumed);
                    if (got == 1 && used + sizeof(v) <= sizeof(BuffLL)) memcpy(BuffLL + used, &v, sizeof(v));
                    used += sizeof(v);
                }
            } else {
                std::string ifmt(p, c.start);
                for (const char* ch = c.start; ch != c.end; ++ch)
                    if (*ch != 'l') ifmt += *ch;
                ifmt += "%n";
                int v;
                got = sscanf(t, ifmt.c_str(), &v, &consumed);
                if (got == 1 && used + sizeof(v) <= sizeof(BuffLL)) memcpy(BuffLL + used, &v, sizeof(v));
                used += sizeof(v);
            }
            if (got != 1 || used > sizeof(BuffLL)) {
                ok = false;
                break;
            }
            t += consumed;
            p = c.end;
        }
        // A record that stored nothing ends the loop too; otherwise a control text without stored
        // values would repeat forever when termination is 0.
        if (!ok || used == 0) break;
        InsLastLLf(list, used, BuffLL);
        ++read;
        // Advances only after a full record, so a failed one leaves s where that record began.
        s = t;
    }
    if (termination != 0 && read != wanted) return nullptr;
    return s;
}

// Reports broken links on stderr and repairs nothing. It returns early where going on would follow
// a NULL pointer or add nothing.
void ConsistentLL(t_LL list) {
    if (list == nullptr) {
        fprintf(stderr, "the t_LL pointer == NULL, list corrupted\n");
        return;
    }
    l_list* head = head_of(list);
    if (head->forward == nullptr) {
        fprintf(stderr, "head->forward == NULL!, list corrupted \n");
        return;
    }
    if (head->backward == nullptr) {
        fprintf(stderr, "head->backward == NULL!, list corrupted \n");
        return;
    }
    if (head->forward == head->backward && head->forward != head) {
        // One element also has forward == backward; only a self-link proves an empty list.
        if (head->forward->forward != head || head->forward->backward != head) {
            fprintf(stderr,
                    "head->forward == head->backward (true for empty lists only), but\nhead->forward != head "
                    "(should be == for an empty list)\nlist corrupted \n");
            return;
        }
    }
    if (head->size != 0) fprintf(stderr, "head->size not equal 0.\n");
    if (head->forward->backward != head) fprintf(stderr, "head->forward->backward != head\n");
    if (head->backward->forward != head) fprintf(stderr, "head->backward->forward != head\n");
    long fwd = 0;
    for (l_list* li = head->forward; li != head && li != nullptr && static_cast<unsigned long>(fwd) < maxSize;
         li = li->forward) {
        ++fwd;
        if (li->size == 0) fprintf(stderr, "element no: %d has link->size == 0.\n", static_cast<int>(fwd));
        if (li->forward != nullptr && li->forward->backward != li)
            fprintf(stderr, "link->forward->backward != link at elem no: %d\n", static_cast<int>(fwd));
        if (li->backward != nullptr && li->backward->forward != li)
            fprintf(stderr, "link->backward->forward != link at elem no: %d\n", static_cast<int>(fwd));
    }
    long bwd = 0;
    for (l_list* li = head->backward; li != head && li != nullptr && static_cast<unsigned long>(bwd) < maxSize;
         li = li->backward)
        ++bwd;
    if (static_cast<unsigned long>(fwd) > maxSize) fprintf(stderr, "list size >maxSize(%ld)\n", static_cast<long>(maxSize));
    // Both walks must meet the same number of links. If a link is missing from the backward chain
    // only, three elements count as 3 forward and 2 backward.
    if (fwd != bwd) {
        fprintf(stderr, "different size for b/f directions. forward: %ld  backward: %ld\nlist corrupted\n", fwd, bwd);
        return;
    }
}

void DebugLL(void) { ConsistentLL(dbLL); }
