// Linked lists: vector (owning by flag), list (owner decides), text_vector.
#include <gtest/gtest.h>

#include <vector>

#include "olvo/list.h"
#include "olvo/string.h"

namespace {

// An element that counts its deletions.
struct Tracked {
    // In the initializer the parameter hides the member of the same name, so the member takes the
    // pointer passed in. The counter must outlive the element.
    explicit Tracked(int v, int* deaths) : value(v), deaths(deaths) {}
    virtual ~Tracked() { ++*deaths; }
    int value;
    int* deaths;
};

class ListFixture : public ::testing::Test {
protected:
    // Runs before the fixture is destroyed, so the destructors of the spare elements can still
    // increment deaths.
    void TearDown() override {
        for (Tracked* t : spare)
            delete t;
    }

    // Elements owned by the test (for containers that never delete).
    Tracked* make(int v) {
        // The element is not recorded in spare; the caller has to give it to an owner or delete
        // it.
        Tracked* t = new Tracked(v, &deaths);
        return t;
    }

    template <class L, class Pos>
    static std::vector<int> forward(const L& l, Pos head) {
        std::vector<int> values;
        Pos p = head;
        while (p != nullptr)
            values.push_back(l.getNext(&p)->value);
        return values;
    }

    // Checks head/tail/count and both link directions.
    template <class L>
    static void expectLinks(const L& l, const std::vector<int>& values) {
        // A fatal failure here leaves this helper only; the calling test goes on.
        ASSERT_EQ(l.getCount(), values.size());
        ASSERT_EQ(l.size(), values.size());
        // An empty list must have both ends null, as a stale tail would be followed by the next
        // append.
        if (values.empty()) {
            EXPECT_EQ(l.itemHead, nullptr);
            EXPECT_EQ(l.itemTail, nullptr);
            return;
        }
        ASSERT_NE(l.itemHead, nullptr);
        EXPECT_EQ(l.itemHead->prev, nullptr);
        EXPECT_EQ(l.itemTail->next, nullptr);
        size_t i = 0;
        for (auto* n = l.itemHead; n != nullptr; n = n->next, ++i) {
            // Must be fatal, because a chain longer than expected would index past the end of
            // values on the next line.
            ASSERT_LT(i, values.size());
            EXPECT_EQ(static_cast<Tracked*>(n->pData)->value, values[i]);
            if (n->next != nullptr)
                EXPECT_EQ(n->next->prev, n);
            else
                EXPECT_EQ(n, l.itemTail);
        }
        EXPECT_EQ(i, values.size());
        // The backward walk starts at the size and decrements before reading. For {0, 2} it reads
        // index 1, then 0, and must end with i at 0; any other value means a broken prev link.
        i = values.size();
        for (auto* n = l.itemTail; n != nullptr; n = n->prev)
            EXPECT_EQ(static_cast<Tracked*>(n->pData)->value, values[--i]);
        EXPECT_EQ(i, 0u);
    }

    int deaths = 0;
    std::vector<Tracked*> spare;
};

struct RemoveCase {
    const char* name;
    int size;
    int removeIndex; // -1: an element that is not in the list
    // Elements are created with their index as value, so removing index 1 of three leaves {0, 2}.
    std::vector<int> left;
};

const std::vector<RemoveCase> kRemoveCases = {
    {"only node", 1, 0, {}},
    {"head", 3, 0, {1, 2}},
    {"tail", 3, 2, {0, 1}},
    {"middle", 3, 1, {0, 2}},
    {"absent", 3, -1, {0, 1, 2}},
};

// Runs the same removal on three containers at once. Their links must end up alike, and only the
// number of deletions may differ.
TEST_F(ListFixture, RemovingKeepsLinksAndDeletesOnlyWhenOwning) {
    for (const RemoveCase& c : kRemoveCases) {
        SCOPED_TRACE(c.name);
        deaths = 0;
        // Created outside the inner block because it is never added to a container, so none of
        // them frees it.
        Tracked* stranger = make(99);
        {
            // The inner block ends the life of the owning vector early, so its destructor can be
            // checked afterwards.
            olvo::vector<Tracked*, true> owning;
            olvo::vector<Tracked*, false> viewing;
            olvo::list<Tracked*, Tracked*> plain;
            // These hold plain pointers. viewed and listed are needed to free the elements later;
            // owned only names the one to remove, and that entry dangles after the removal.
            std::vector<Tracked*> owned, viewed, listed;
            for (int i = 0; i < c.size; ++i) {
                owned.push_back(make(i));
                owning.add(owned.back());
                viewed.push_back(make(i));
                viewing.add(viewed.back());
                listed.push_back(make(i));
                plain.addTail(listed.back());
            }
            owning.remove(c.removeIndex < 0 ? stranger : owned[c.removeIndex]);
            viewing.remove(c.removeIndex < 0 ? stranger : viewed[c.removeIndex]);
            plain.remove(c.removeIndex < 0 ? stranger : listed[c.removeIndex]);
            expectLinks(owning, c.left);
            expectLinks(viewing, c.left);
            expectLinks(plain, c.left);
            // Only the owning vector deleted what it dropped.
            EXPECT_EQ(deaths, c.removeIndex < 0 ? 0 : 1);

            int before = deaths;
            // With false only the nodes go and the elements live on, the same as for the vector
            // that does not own.
            plain.removeAll<false>();
            viewing.removeAll();
            EXPECT_EQ(deaths, before);
            expectLinks(plain, {});
            expectLinks(viewing, {});
            // Includes the element removed earlier, which neither container deleted.
            for (Tracked* t : viewed)
                delete t;
            for (Tracked* t : listed)
                delete t;
            // Clears the manual deletions, so what is counted after the block comes from the
            // destructor alone: 2 for a removal from three.
            deaths = 0;
        }
        // The owning vector deleted the rest when destroyed.
        EXPECT_EQ(deaths, static_cast<int>(c.left.size()));
        delete stranger;
    }
}

TEST_F(ListFixture, EmptyAndClearedListsHaveNoNodes) {
    olvo::vector<Tracked*, true> v;
    olvo::list<Tracked*, Tracked*> l;
    expectLinks(v, {});
    expectLinks(l, {});
    EXPECT_EQ(v.getFirstPos(), nullptr);
    EXPECT_EQ(l.getHeadPosition(), nullptr);
    EXPECT_EQ(v.getAt(0), nullptr);
    EXPECT_EQ(l.getAt(0), nullptr);
    v.removeFirst(); // nothing to remove
    // A null position is accepted and does nothing, so the result of a failed search can be passed
    // on.
    v.removeAt(nullptr);
    l.removeAt(nullptr);

    // Filling the lists after these calls shows that they are still usable.
    for (int i = 0; i < 3; ++i) {
        v.add(make(i));
        l.addTail(make(i));
    }
    EXPECT_EQ(v.getAt(2)->value, 2);
    EXPECT_EQ(v.getAt(3), nullptr);
    EXPECT_EQ(l.getAt(3), nullptr);
    // The flag in the type makes the vector delete its three elements. The list takes the decision
    // per call, and its removeAll<true> brings the total to 6.
    v.removeAll();
    EXPECT_EQ(deaths, 3);
    l.removeAll<true>();
    EXPECT_EQ(deaths, 6);
    expectLinks(v, {});
    expectLinks(l, {});
    EXPECT_EQ(v.getFirstPos(), nullptr);
    EXPECT_EQ(l.getHeadPosition(), nullptr);
}

// A null element takes up a node and counts towards the size, so a null result alone does not tell
// whether a walk has ended.
TEST_F(ListFixture, NullElementsAreKeptWalkedAndSkippedWhenDeleting) {
    olvo::vector<Tracked*, true> v;
    olvo::list<Tracked*, Tracked*> l;
    v.add(make(1));
    v.add(nullptr);
    v.add(make(3));
    l.addTail(nullptr);
    l.addTail(make(2));
    EXPECT_EQ(v.getCount(), 3u);
    EXPECT_EQ(l.getCount(), 2u);

    std::vector<Tracked*> seen;
    // The loop tests the position and not the element, otherwise it would stop at the null in the
    // middle.
    olvo::vectPos p = v.getFirstPos();
    while (p != nullptr)
        seen.push_back(v.getNext(&p));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], nullptr);
    EXPECT_EQ(seen[2]->value, 3);
    // A walk at its end stays there.
    EXPECT_EQ(v.getNext(&p), nullptr);
    EXPECT_EQ(p, nullptr);

    olvo::position lp = l.getHeadPosition();
    EXPECT_EQ(l.getNext(&lp), nullptr);
    // The first element was null, yet the position has moved on to the second node.
    ASSERT_NE(lp, nullptr);
    EXPECT_EQ(l.getNext(&lp)->value, 2);

    v.removeAll();
    l.removeAll<true>();
    // Five nodes were dropped, two of them holding null, which leaves three real deletions.
    EXPECT_EQ(deaths, 3);
}

TEST_F(ListFixture, FindAndRemoveTakeTheFirstOfEqualElements) {
    olvo::list<Tracked*, Tracked*> l;
    Tracked* a = make(1);
    Tracked* b = make(2);
    Tracked* absent = make(3);
    // The test owns these because a goes into the list twice; deleting through the list would free
    // it twice.
    spare = {a, b, absent};
    l.addTail(a);
    l.addTail(b);
    l.addTail(a);
    EXPECT_EQ(l.find(a), l.itemHead);
    // Only the first a goes: a, b, a becomes b, a.
    l.remove(a);
    ASSERT_EQ(l.getCount(), 2u);
    EXPECT_EQ(l.getAt(0), b);
    EXPECT_EQ(l.getAt(1), a);
    EXPECT_EQ(l.find(absent), nullptr);
    l.remove(absent);
    EXPECT_EQ(l.getCount(), 2u);
    l.removeAll<false>();
    // Checked before TearDown deletes the spare elements.
    EXPECT_EQ(deaths, 0);
}

TEST(ListTexts, OwnedTextsAreFreedAndNumbersRoundTrip) {
    // Run under the leak checker: both owning vectors free their texts.
    {
        olvo::vector<char*, true> v;
        v.add(olvo::newString("one"));
        v.add(olvo::newString("two"));
        v.add(nullptr);
        // Removing by value frees "one". The null element stays, so the count is 2.
        v.remove(v.getAt(0));
        ASSERT_EQ(v.getCount(), 2u);
        EXPECT_STREQ(v.getAt(0), "two");
    }
    {
        olvo::text_vector tv;
        tv.add(olvo::newString("a"));
        tv.add(olvo::newString("b"));
        EXPECT_STREQ(tv.getAt(1), "b");
    }
    olvo::list<char*, char*> texts;
    texts.addTail(olvo::newString("x"));
    texts.addTail(olvo::newString("y"));
    texts.removeAll<true>();
    EXPECT_EQ(texts.getCount(), 0u);

    // Here the list stores the numbers themselves, so 0 and -1 must not be taken for a null or an
    // end mark.
    olvo::list<long, long> numbers;
    // The last value is 2 to the power of 53 plus 1, which a double cannot hold exactly, and it
    // needs a 64-bit long.
    const long values[] = {0, -1, 65536, -2147483648L, 9007199254740993L};
    for (long n : values)
        numbers.addTail(n);
    olvo::position p = numbers.getHeadPosition();
    // Walks by the known number of values, since no returned number could serve as an end mark.
    for (long n : values)
        EXPECT_EQ(numbers.getNext(&p), n);
    EXPECT_EQ(numbers.find(-1), numbers.itemHead->next);
    numbers.removeAll<false>();
}

TEST(ListTexts, ToClassArrCopiesTextsInOrder) {
    // The elements are string literals, so the list must never delete them and is cleared with
    // false.
    olvo::list<const char*, const char*> l;
    l.addTail("alpha");
    l.addTail("");
    l.addTail("gamma");
    // The array is sized from the count beforehand, one slot per element.
    olvo::strArr arr(l.getCount());
    l.toClassArr(&arr);
    // The list is emptied before the checks, so the array must not depend on its nodes.
    l.removeAll<false>();
    ASSERT_EQ(arr.length, 3u);
    EXPECT_STREQ(arr[0], "alpha");
    EXPECT_STREQ(arr[1], "");
    EXPECT_STREQ(arr[2], "gamma");
}

} // namespace
