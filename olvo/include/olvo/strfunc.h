// Free text functions of the olvo library and the pool of returned strings.
//
// Who owns a returned text follows the function's name:
//   make... (makeString, makeFormatString) and trim, ltrim, rtrim,
//   replaceWith, safeVF, killToken return a pool string: it is registered in
//   the process-wide pool olvo::g_rav, which frees it later. Never free it,
//   use it at once and copy it to keep it: it stays valid until 1000 newer
//   texts have been registered by the same thread.
//   new... (newString, newFormatString) return an array-new text that the
//   caller frees with delete[].
//   pathtoken, str_pathtoken and makeUniqueName return static text;
//   strupr and strlwr change their argument in place.
#ifndef OLVO_STRFUNC_H
#define OLVO_STRFUNC_H

#include <pthread.h>

#include <cstddef>
#include <map>

#include "olvo/list.h"

#ifndef OLVO_PRINTF
#define OLVO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace olvo {

template <class T, bool autoDelete>
class typeArr;

// The pool of returned strings. Every thread registers into a slot of its
// own, made on its first registration and dropped (with every text still in
// it) when the thread ends; the slot of the thread that built the pool is made
// by the constructor. Each slot keeps the `size` most recent texts, so a pool
// string lives until `size` newer texts were registered by the same thread.
// The pool's lock is a leaf: nothing else is locked while it is held.
template <size_t size>
class charRav {
public:
    class threadSlot {
    public:
        threadSlot(charRav* pool, long long id) : owner(pool), threadId(id) {}
        virtual ~threadSlot() {}

        vector<char*, true> slots; // registered texts, oldest first
        charRav* owner;
        long long threadId;
    };

    long long mainThreadId;
    pthread_mutex_t sync;
    std::map<long long, threadSlot*> threadSlots; // the map owns its slots

    charRav() : mainThreadId(0), keyMade(false) {
        pthread_mutex_init(&sync, nullptr);
        keyMade = pthread_key_create(&slotKey, &charRav::threadEnded) == 0;
        createThreadSlot();
        mainThreadId = currentThreadId();
    }

    virtual ~charRav() {
        removeThreadSlot();
        pthread_mutex_lock(&sync);
        if (keyMade) {
            // Threads still running no longer report to this pool.
            pthread_key_delete(slotKey);
            keyMade = false;
        }
        for (typename std::map<long long, threadSlot*>::iterator it = threadSlots.begin();
             it != threadSlots.end(); ++it)
            delete it->second;
        threadSlots.clear();
        pthread_mutex_unlock(&sync);
        pthread_mutex_destroy(&sync);
    }

    charRav(const charRav&) = delete;
    charRav& operator=(const charRav&) = delete;

    // Registers `value` (a null counts as one entry too) and returns it.
    virtual char* operator[](char* value) {
        pthread_mutex_lock(&sync);
        threadSlot* ts = slotOfCurrentThread();
        push(ts, value);
        gc(ts);
        pthread_mutex_unlock(&sync);
        return value;
    }

    void createThreadSlot() {
        pthread_mutex_lock(&sync);
        makeSlotLocked();
        pthread_mutex_unlock(&sync);
    }

    void removeThreadSlot() {
        threadSlot* ts = nullptr;
        pthread_mutex_lock(&sync);
        typename std::map<long long, threadSlot*>::iterator it = threadSlots.find(currentThreadId());
        if (it != threadSlots.end()) {
            ts = it->second;
            threadSlots.erase(it);
        }
        if (keyMade && ts != nullptr && pthread_getspecific(slotKey) == ts)
            pthread_setspecific(slotKey, nullptr);
        pthread_mutex_unlock(&sync);
        delete ts;
    }

    long long currentThreadId() { return static_cast<long long>(pthread_self()); }

    void push(threadSlot* ts, char* data) { ts->slots.add(data); }
    void pop(threadSlot* ts) { ts->slots.removeFirst(); }
    void gc(threadSlot* ts) {
        while (ts->slots.getCount() > size)
            pop(ts);
    }

private:
    pthread_key_t slotKey;
    bool keyMade;

    // Under the lock: the calling thread's slot, made when it has none.
    threadSlot* slotOfCurrentThread() {
        if (keyMade) {
            void* own = pthread_getspecific(slotKey);
            if (own != nullptr)
                return static_cast<threadSlot*>(own);
        }
        typename std::map<long long, threadSlot*>::iterator it = threadSlots.find(currentThreadId());
        if (it != threadSlots.end()) {
            if (keyMade)
                pthread_setspecific(slotKey, it->second);
            return it->second;
        }
        return makeSlotLocked();
    }

    threadSlot* makeSlotLocked() {
        long long id = currentThreadId();
        typename std::map<long long, threadSlot*>::iterator it = threadSlots.find(id);
        threadSlot* ts;
        if (it != threadSlots.end()) {
            ts = it->second;
        } else {
            ts = new threadSlot(this, id);
            threadSlots[id] = ts;
        }
        if (keyMade)
            pthread_setspecific(slotKey, ts);
        return ts;
    }

    // Runs when a thread that registered texts ends: drops its slot.
    static void threadEnded(void* p) {
        threadSlot* ts = static_cast<threadSlot*>(p);
        charRav* pool = ts->owner;
        pthread_mutex_lock(&pool->sync);
        typename std::map<long long, threadSlot*>::iterator it = pool->threadSlots.find(ts->threadId);
        if (it != pool->threadSlots.end() && it->second == ts)
            pool->threadSlots.erase(it);
        pthread_mutex_unlock(&pool->sync);
        delete ts;
    }
};

extern template class charRav<1000>;

// The process-wide pool of returned strings.
extern charRav<1000> g_rav;

char pathtoken();
const char* str_pathtoken();

char* makeString(const char* pszString);
char* makeString(const char* pbtData, size_t nSize);
char* makeString(const char* pbtData, int nOffset, size_t nSize);
char* makeString(typeArr<unsigned char, false>* b); // olvo::byteArrRef
int makeInt(const char* pbtData, size_t nSize);
int makeInt(const char* pbtData, int nOffset, size_t nSize);
char* makeFormatString(const char* pszFormat, ...) OLVO_PRINTF(1, 2);

char* newString(const char* pszString);
char* newString(const char* pbtData, size_t nSize);
char* newString(const char* pbtData, int nOffset, size_t nSize);
char* newString(typeArr<unsigned char, true>* b); // olvo::byteArr
char* newFormatString(const char* pszFormat, ...) OLVO_PRINTF(1, 2);

char* trim(const char* pszString);
char* ltrim(const char* pszString);
char* rtrim(const char* pszString);
char* replaceWith(const char* pszString, char chOld, char chNew);
char* safeVF(const char* pszString);
char* killToken(const char* pszString, char cToken);
char* makeUniqueName(const char* pszPrefix);

unsigned int xtoi(const char* xs);
unsigned long long xtoll(const char* xs);
unsigned int otoi(const char* xs);
unsigned long long otoll(const char* xs);

char* strupr(char* str);
char* strlwr(char* str);

void linux_sleep(int v);

long long getLongLong(long low, long high);
long getLowLong(long long value);
long getHighLong(long long value);

void app_init();
void app_release();

} // namespace olvo

#endif // OLVO_STRFUNC_H
