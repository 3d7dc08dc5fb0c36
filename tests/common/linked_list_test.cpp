/*
 * Exercises a doubly linked list whose elements are named by pointers to their data. A typical
 * case builds a list with ConsLL or list_of, changes it through such pointers, copies it out with
 * forward_recs or strings_of for comparison, and releases it with DestLL. Walks stop when IsElmLL
 * returns 0, so the end of a list is not tested as a null pointer.
 */
#include "linked_list.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// seq holds the insertion order, so records with equal keys can still be told apart after a sort.
struct Rec {
    int key;
    int seq;
};

int by_key(const void* a, const void* b) {
    return static_cast<const Rec*>(a)->key - static_cast<const Rec*>(b)->key;
}

std::vector<Rec> forward_recs(t_LL l) {
    std::vector<Rec> out;
    for (void* e = FirstElmLL(l); IsElmLL(e); e = NextElmLL(e)) out.push_back(*static_cast<Rec*>(e));
    return out;
}

std::vector<std::string> strings_of(t_LL l) {
    std::vector<std::string> out;
    for (void* e = FirstElmLL(l); IsElmLL(e); e = NextElmLL(e)) out.emplace_back(static_cast<char*>(e));
    return out;
}

// strlen(s) + 1 copies the terminator too, so an element can be read back as a C string.
t_LL list_of(std::initializer_list<const char*> items) {
    t_LL l = ConsLL();
    for (const char* s : items) InsLastLLf(l, strlen(s) + 1, s);
    return l;
}

TEST(LinkedList, EmptyListWalksNothing) {
    t_LL l = ConsLL();
    EXPECT_EQ(IsEmptyLL(l), 1);
    EXPECT_EQ(SizeLL(l), 0u);
    EXPECT_EQ(IsElmLL(FirstElmLL(l)), 0u);
    EXPECT_EQ(IsElmLL(LastElmLL(l)), 0u);
    char** arr = LL2ArrStr(l);
    EXPECT_EQ(arr[0], nullptr);
    free(arr);
    MergeSortLL(l, by_key);
    EXPECT_EQ(IsEmptyLL(l), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(InsLastLLf(l, 0, "x"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "In InsLLf: element with zero size \n");
    EXPECT_EQ(SizeLL(l), 0u);
    DestLL(l);
}

TEST(LinkedList, InsertWalkAndArgumentVector) {
    t_LL l = list_of({"b", "c"});
    InsFirstLLf(l, 2, "a");
    // c remains a usable handle while neighbours are inserted: a b c becomes a b c d, then a b bc
    // c d with c in position 4.
    void* c = LastElmLL(l);
    InsAftLLf(c, 2, "d");
    InsBefLLf(c, 3, "bc");
    EXPECT_EQ(strings_of(l), (std::vector<std::string>{"a", "b", "bc", "c", "d"}));
    EXPECT_EQ(SizeLL(l), 5u);
    EXPECT_EQ(IndexElmLL(l, c), 4u);
    EXPECT_STREQ(static_cast<char*>(NthElmLL(l, 2)), "b");
    EXPECT_EQ(IsElmLL(NthElmLL(l, 0)), 0u);
    EXPECT_TRUE(IsLastElmLL(LastElmLL(l)));
    EXPECT_TRUE(IsFirstElmLL(FirstElmLL(l)));
    EXPECT_EQ(NextCElmLL(LastElmLL(l)), FirstElmLL(l));  // cyclic walk skips the head
    char** argv = LL2ArrStr(l);
    EXPECT_STREQ(argv[0], "a");
    EXPECT_STREQ(argv[4], "d");
    EXPECT_EQ(argv[5], nullptr);
    free(argv);
    // Slot 0 is the list itself, which makes slot i line up with NthElmLL(l, i).
    void** look = LookInLL(l);
    EXPECT_EQ(look[0], l);
    EXPECT_EQ(look[3], NthElmLL(l, 3));
    free(look);
    EmptyLL(l);
    EXPECT_EQ(IsEmptyLL(l), 1);
    InsLastLLf(l, 2, "z");  // usable again
    EXPECT_EQ(strings_of(l), (std::vector<std::string>{"z"}));
    DestLL(l);
}

TEST(LinkedList, MergeSortIsStableAndRelinksBothWays) {
    for (int n : {1, 2, 3, 5, 16, 17, 100}) {
        t_LL l = ConsLL();
        std::vector<Rec> expect;
        for (int i = 0; i < n; ++i) {
            // (i * 7) % 4 runs 0, 3, 2, 1 and repeats, giving equal keys from n = 5 on; there the
            // stable result has seq 0, 4, 3, 2, 1.
            Rec r{(i * 7) % 4, i};
            InsLastLLf(l, sizeof(r), &r);
            expect.push_back(r);
        }
        std::vector<Rec*> before;
        for (void* e = FirstElmLL(l); IsElmLL(e); e = NextElmLL(e)) before.push_back(static_cast<Rec*>(e));
        std::stable_sort(expect.begin(), expect.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
        MergeSortLL(l, by_key);
        std::vector<Rec> got = forward_recs(l);
        ASSERT_EQ(got.size(), expect.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].key, expect[i].key) << n << " #" << i;
            EXPECT_EQ(got[i].seq, expect[i].seq) << n << " #" << i;
        }
        // Walking back from the end reads the previous links, whose errors a forward walk would
        // not show.
        std::vector<int> backward;
        for (void* e = LastElmLL(l); IsElmLL(e); e = PrevElmLL(e)) backward.push_back(static_cast<Rec*>(e)->seq);
        ASSERT_EQ(backward.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(backward[got.size() - 1 - i], got[i].seq);
        // Data pointers stay valid: only links moved.
        for (Rec* r : before) EXPECT_NE(IndexElmLL(l, r), 0u);
        DestLL(l);
    }
}

TEST(LinkedList, SysSortReverseAndApply) {
    t_LL l = ConsLL();
    for (int k : {3, 1, 2}) {
        Rec r{k, k};
        InsLastLLf(l, sizeof(r), &r);
    }
    SysSortLL(l, by_key);
    EXPECT_EQ(forward_recs(l)[0].key, 1);
    ReverseLL(l);
    std::vector<Rec> rev = forward_recs(l);
    EXPECT_EQ(rev[0].key, 3);
    EXPECT_EQ(rev[2].key, 1);
    EXPECT_EQ(static_cast<Rec*>(PrevElmLL(LastElmLL(l)))->key, 2);
    void* found = ApplyLL(l, [](void* d) -> void* { return static_cast<Rec*>(d)->key == 2 ? d : nullptr; });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<Rec*>(found)->key, 2);
    DestLL(l);
}

TEST(LinkedList, RemoveLinkCopyAndMove) {
    t_LL a = list_of({"1", "2", "3", "4"});
    void* second = NthElmLL(a, 2);
    EXPECT_STREQ(static_cast<char*>(DelElmNeLL(second)), "3");
    EXPECT_EQ(strings_of(a), (std::vector<std::string>{"1", "3", "4"}));
    // Unlinking does not free the element: the same memory is linked in again at the end, with its
    // size stated anew.
    void* un = UnlinkLL(FirstElmLL(a));
    EXPECT_EQ(strings_of(a), (std::vector<std::string>{"3", "4"}));
    LinkInsLastLLf(a, 2, un);
    EXPECT_EQ(strings_of(a), (std::vector<std::string>{"3", "4", "1"}));

    t_LL copy = ConsCopyLL(a);
    EXPECT_EQ(strings_of(copy), strings_of(a));
    // ptrs holds pointers to the elements of a, not copies, so it is destroyed before a is
    // rearranged.
    t_LL ptrs = ConsPtrLL(a);
    EXPECT_EQ(*static_cast<void**>(FirstElmLL(ptrs)), FirstElmLL(a));
    DestLL(ptrs);

    t_LL b = list_of({"x", "y"});
    MoveListLastLL(a, b);
    EXPECT_TRUE(IsEmptyLL(b));
    EXPECT_EQ(strings_of(a), (std::vector<std::string>{"3", "4", "1", "x", "y"}));
    // The named element goes along with the tail: x and y leave a.
    MoveTailFirstLL(b, a, NthElmLL(a, 4));
    EXPECT_EQ(strings_of(b), (std::vector<std::string>{"x", "y"}));
    // Here the named element stays behind: with 3, 4, 1 in a, the third one is the limit and just
    // 3 and 4 move.
    MoveHeadAftLL(FirstElmLL(b), a, NthElmLL(a, 3));
    EXPECT_EQ(strings_of(b), (std::vector<std::string>{"x", "3", "4", "y"}));
    EXPECT_EQ(strings_of(a), (std::vector<std::string>{"1"}));
    MoveListBefLL(FirstElmLL(copy), b);
    EXPECT_EQ(strings_of(copy), (std::vector<std::string>{"x", "3", "4", "y", "3", "4", "1"}));
    testing::internal::CaptureStderr();
    ConsistentLL(copy);
    ConsistentLL(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    DestLL(a);
    DestLL(b);
    DestLL(copy);
}

TEST(LinkedList, FormattedPrintAndScan) {
    // pad spells out the three bytes before d, so the format can step over them with %*c and reach
    // d at offset 8.
    struct Row {
        int n;
        char c;
        char pad[3];
        double d;
    };
    t_LL l = ConsLL();
    Row r1{7, 'a', {}, 1.5};
    Row r2{-2, 'b', {}, 0.25};
    InsLastLLf(l, sizeof(r1), &r1);
    InsLastLLf(l, sizeof(r2), &r2);
    char* text = nullptr;
    size_t len = 0;
    // text and len are set when the stream is closed, so they are read after fclose; the buffer is
    // then the caller's to free.
    FILE* f = open_memstream(&text, &len);
    FprintLL(l, f, "<", "n=%d c=%c%*c%*c%*c d=%.2lf;", ">");
    fclose(f);
    EXPECT_STREQ(text, "<n=7 c=a d=1.50;n=-2 c=b d=0.25;>");
    free(text);
    DestLL(l);

    t_LL s = ConsLL();
    // With -1 the count comes from the text itself: the leading 2 announces two numbers, and the
    // return value points behind them. The fixed count of 3 below fails with null because the text
    // has just two numbers.
    const char* rest = SscanLL(s, "2 10 20 tail", "%d", -1);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, " tail");
    ASSERT_EQ(SizeLL(s), 2u);
    EXPECT_EQ(*static_cast<int*>(LastElmLL(s)), 20);
    EXPECT_EQ(SscanLL(s, "1 2", "%d", 3), nullptr);
    DestLL(s);
}

}  // namespace
