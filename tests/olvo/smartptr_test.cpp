// The owning smart pointer: what it deletes, when, and freeze().
#include "olvo/smartptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "olvo/array.h"
#include "olvo/strfunc.h"

namespace {

// Records the ids of the objects deleted, in order.
struct Probe {
    // The vector belongs to the test and must outlive the probe, whose destructor still writes to
    // it.
    Probe(std::vector<int>* deleted, int id) : deleted(deleted), id(id) {}
    virtual ~Probe() { deleted->push_back(id); }
    std::vector<int>* deleted;
    int id;
};

TEST(SmartPointer, DeletesWhatItHoldsUnlessFrozen) {
    struct Case {
        const char* name;
        // Works on the smart pointer; returns objects the test must free.
        std::function<std::vector<Probe*>(olvo::smartPtr<Probe>&, std::vector<int>*)> use;
        // What was deleted before the smart pointer's own destructor ran.
        std::vector<int> deletedWhileAlive;
        // The whole list after that destructor, so it repeats the earlier ids: {1} while alive and
        // {1, 2} at the end when a second object replaced the first.
        std::vector<int> deletedAtTheEnd;
    };
    const std::vector<Case> cases = {
        {"default", [](olvo::smartPtr<Probe>&, std::vector<int>*) { return std::vector<Probe*>(); }, {}, {}},
        {"held",
         [](olvo::smartPtr<Probe>& p, std::vector<int>* d) {
             p = new Probe(d, 1);
             EXPECT_EQ(p->id, 1);
             EXPECT_EQ(static_cast<Probe*>(p), p.getPtr());
             // getSelfPtr gives the address of the held pointer, hence the extra dereference.
             EXPECT_EQ(*p.getSelfPtr(), p.getPtr());
             return std::vector<Probe*>();
         },
         {},
         {1}},
        {"second replaces first",
         [](olvo::smartPtr<Probe>& p, std::vector<int>* d) {
             p = new Probe(d, 1);
             p = new Probe(d, 2);
             EXPECT_EQ(p->id, 2);
             return std::vector<Probe*>();
         },
         {1},
         {1, 2}},
        {"null empties",
         [](olvo::smartPtr<Probe>& p, std::vector<int>* d) {
             p = new Probe(d, 1);
             p = nullptr;
             EXPECT_EQ(p.getPtr(), nullptr);
             return std::vector<Probe*>();
         },
         {1},
         {1}},
        {"same pointer again",
         [](olvo::smartPtr<Probe>& p, std::vector<int>* d) {
             // Assigning the held pointer again must not delete it. Otherwise id 1 would be
             // recorded too early and p->id would read a freed object.
             Probe* one = new Probe(d, 1);
             p = one;
             p = one;
             EXPECT_EQ(p->id, 1);
             return std::vector<Probe*>();
         },
         {},
         {1}},
        {"frozen",
         [](olvo::smartPtr<Probe>& p, std::vector<int>* d) {
             p = new Probe(d, 1);
             // freeze hands back the held object and ends all deleting by this smart pointer,
             // including that of objects assigned later.
             Probe* kept = p.freeze();
             EXPECT_EQ(kept->id, 1);
             Probe* later = new Probe(d, 2);
             p = later;  // frozen for good: the first is not deleted either
             EXPECT_EQ(p.getPtr(), later);
             return std::vector<Probe*>{kept, later};
         },
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> deleted;
        std::vector<Probe*> ours;
        {
            olvo::smartPtr<Probe> p;
            EXPECT_EQ(p.getPtr(), nullptr);
            ours = c.use(p, &deleted);
            EXPECT_EQ(deleted, c.deletedWhileAlive);
        }
        // Checked after the inner scope, when the smart pointer's destructor has run.
        EXPECT_EQ(deleted, c.deletedAtTheEnd);
        // What a frozen pointer gave up is still alive and the caller's.
        for (Probe* o : ours)
            delete o;
        // Deleting the returned objects adds their ids: none for most cases, two for the frozen
        // one, which proves that they were still alive.
        EXPECT_EQ(deleted.size(), c.deletedAtTheEnd.size() + ours.size());
    }
}

TEST(SmartPointer, OwnsTextsAndByteArrays) {
    // A text from newString is an array: freed as one (a mismatch shows
    // under the address sanitizer).
    {
        olvo::smartPtr<char> text(olvo::newString("request"));
        EXPECT_STREQ(text, "request");
        // The first text is released here, the second at the end of the scope.
        text = olvo::newString("other");
        EXPECT_EQ(strcmp(text.getPtr(), "other"), 0);
    }
    {
        const unsigned char bytes[] = {1, 2, 3};
        olvo::smartPtr<olvo::byteArr> arr(new olvo::byteArr(bytes, 3));
        // The arrow reaches the members of the held array object directly.
        EXPECT_EQ(arr->length, 3u);
        EXPECT_EQ(arr->buffer[2], 3);
    }
    {
        olvo::smartPtr<char> frozen(olvo::newString("kept"));
        char* kept = frozen.freeze();
        // Emptying a frozen pointer lets go of the text without freeing it, so kept can still be
        // read.
        frozen = nullptr;
        EXPECT_STREQ(kept, "kept");
        // The text came as an array, so the test has to free it with delete[].
        delete[] kept;
    }
}

}  // namespace
