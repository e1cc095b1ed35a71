// Doubly linked lists of the olvo library.
//
//   olvo::vector<T, delValue>  owns its elements when delValue is set: every
//                              element it drops is deleted, and the rest on
//                              destruction.
//   olvo::list<T, A>           never deletes an element by itself; its owner
//                              chooses at each clearing (removeAll<true/false>)
//                              and its destructor frees nothing at all.
//   olvo::text_vector          a vector of owned texts (array-new char*).
//
// Elements are pointers or pointer-sized numbers, compared by identity.
// Nothing here locks; the owner of a shared list guards it.
#ifndef OLVO_LIST_H
#define OLVO_LIST_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace olvo {

template <int v>
struct int2type {
    enum { value = v };
};

struct vectoritem {
    void* pData;
    vectoritem* prev;
    vectoritem* next;
};

struct listitem {
    void* pData;
    listitem* prev;
    listitem* next;
};

typedef vectoritem* vectPos;
typedef listitem* position;

namespace detail {

// An element travels in the node's void* field.
template <class T>
inline void* toNodeData(T value) {
    if constexpr (std::is_pointer<T>::value)
        return const_cast<void*>(reinterpret_cast<const volatile void*>(value));
    else
        return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}

template <class T>
inline T fromNodeData(void* data) {
    if constexpr (std::is_pointer<T>::value)
        return reinterpret_cast<T>(data);
    else
        return static_cast<T>(reinterpret_cast<std::intptr_t>(data));
}

// Deletes one element: a text as the new[] array it is, an object through
// its (virtual) destructor; NULL and plain numbers are left alone.
template <class T>
inline void deleteElement(T value) {
    if constexpr (std::is_pointer<T>::value) {
        typedef typename std::remove_cv<typename std::remove_pointer<T>::type>::type pointee;
        if (value == nullptr)
            return;
        if constexpr (std::is_same<pointee, char>::value || std::is_same<pointee, unsigned char>::value ||
                      std::is_same<pointee, signed char>::value)
            delete[] value;
        else
            delete value;
    } else {
        (void)value;
    }
}

} // namespace detail

namespace detail {

// The node chain both lists are made of: head, tail and count, with the
// operations that do not depend on who owns the elements.
template <class Item, class T>
class chain {
public:
    chain() : itemHead(nullptr), itemTail(nullptr), count(0) {}
    chain(const chain&) = delete;
    chain& operator=(const chain&) = delete;

    T getNext(Item** pos) const {
        if (pos == nullptr || *pos == nullptr)
            return T();
        Item* item = *pos;
        *pos = item->next;
        return fromNodeData<T>(item->pData);
    }

    T getAt(size_t index) const {
        if (index >= count)
            return T();
        Item* item = itemHead;
        for (size_t i = 0; i < index && item != nullptr; ++i)
            item = item->next;
        return item != nullptr ? fromNodeData<T>(item->pData) : T();
    }

    size_t getCount() const { return count; }
    size_t size() const { return count; }

    Item* itemHead;
    Item* itemTail;
    size_t count;

protected:
    ~chain() {}

    Item* append(T value) {
        Item* item = new Item;
        item->pData = toNodeData<T>(value);
        item->next = nullptr;
        if (itemHead == nullptr && itemTail == nullptr) {
            item->prev = nullptr;
            itemHead = itemTail = item;
        } else {
            item->prev = itemTail;
            itemTail->next = item;
            itemTail = item;
        }
        ++count;
        return item;
    }

    Item* findNode(T value) const {
        void* wanted = toNodeData<T>(value);
        for (Item* item = itemHead; item != nullptr; item = item->next)
            if (item->pData == wanted)
                return item;
        return nullptr;
    }

    // Unlinks and frees the node; deletes its element when asked.
    void unlink(Item* pos, bool deleteIt) {
        if (pos == nullptr)
            return;
        if (pos == itemHead && pos == itemTail) {
            itemHead = itemTail = nullptr;
        } else if (pos == itemHead) {
            itemHead = pos->next;
            itemHead->prev = nullptr;
        } else if (pos == itemTail) {
            itemTail = pos->prev;
            itemTail->next = nullptr;
        } else {
            pos->prev->next = pos->next;
            pos->next->prev = pos->prev;
        }
        if (deleteIt)
            deleteElement<T>(fromNodeData<T>(pos->pData));
        delete pos;
        --count;
    }

    void clear(int2type<1>) {
        for (Item* item = itemHead; item != nullptr; item = item->next)
            deleteElement<T>(fromNodeData<T>(item->pData));
        clear(int2type<0>());
    }

    void clear(int2type<0>) {
        Item* item = itemHead;
        while (item != nullptr) {
            Item* next = item->next;
            delete item;
            item = next;
        }
        itemHead = itemTail = nullptr;
        count = 0;
    }
};

} // namespace detail

template <class T, bool delValue>
class vector : public detail::chain<vectoritem, T> {
    typedef detail::chain<vectoritem, T> base;

public:
    vector() {}
    virtual ~vector() { removeAll(); }

    vectoritem* add(T value) { return base::append(value); }

    vectPos getFirstPos() const { return this->itemHead; }

    vectPos find(T value) { return base::findNode(value); }

    void remove(T value) { removeAt(find(value)); }

    void removeAt(vectPos pos) { base::unlink(pos, delValue); }

    void removeFirst() { removeAt(this->itemHead); }

    void removeAll() { base::clear(int2type<delValue ? 1 : 0>()); }
};

template <class T, class A>
class list : public detail::chain<listitem, T> {
    typedef detail::chain<listitem, T> base;

public:
    list() {}
    // Frees nothing: the owner empties the list first.
    virtual ~list() {}

    listitem* addTail(A value) { return base::append(static_cast<T>(value)); }

    position getHeadPosition() const { return this->itemHead; }

    position find(A value) { return base::findNode(static_cast<T>(value)); }

    void remove(A value) { removeAt(find(value)); }

    // Unlinks and frees the node; the element is never deleted.
    void removeAt(position pos) { base::unlink(pos, false); }

    // removeAll<true>() deletes the elements too, removeAll<false>() only the nodes.
    template <bool deleteElements>
    void removeAll() {
        base::clear(int2type<deleteElements ? 1 : 0>());
    }

    // Copies the elements in order into the strings of a string array that
    // already holds getCount() strings (element i goes to arr->ref(i)).
    template <class C>
    void toClassArr(C* arr) const {
        size_t i = 0;
        for (listitem* item = this->itemHead; item != nullptr; item = item->next, ++i)
            *(arr->ref(i)) = detail::fromNodeData<T>(item->pData);
    }
};

// An ordered list of texts (array-new char*) that it owns.
class text_vector : public vector<char*, true> {
public:
    text_vector() {}
    virtual ~text_vector() {}
};

} // namespace olvo

#endif // OLVO_LIST_H
