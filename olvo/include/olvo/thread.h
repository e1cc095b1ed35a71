// Locks and worker threads of the olvo library.
//
// Three lock idioms, all over default POSIX mutexes (not recursive: never
// take a lock that the same thread already holds):
//   olvo::mutex + olvo::_objBlocking       a mutex member locked for a block;
//   olvo::mutex4class<T> + ::blocking      one mutex shared by all objects of T;
//   olvo::mutex4obj<T> + ::blocking        one mutex per object of T.
// Every guard is a local object: the lock is held from its construction to
// the end of the block, also when an exception leaves the block.
//
// olvo::thread<true> is the base of a worker that runs once on a detached
// thread and deletes its own object at the end: create it with new, call
// start() once and never touch it again unless start() returned 0.
#ifndef OLVO_THREAD_H
#define OLVO_THREAD_H

#include <pthread.h>

namespace olvo {

class __mutex {
public:
    __mutex() { pthread_mutex_init(&_mutex, nullptr); }
    // A copy gets a mutex of its own, unlocked.
    __mutex(const __mutex&) { pthread_mutex_init(&_mutex, nullptr); }
    __mutex& operator=(const __mutex&) { return *this; }
    virtual ~__mutex() { pthread_mutex_destroy(&_mutex); }

    void lock() { pthread_mutex_lock(&_mutex); }
    void unlock() { pthread_mutex_unlock(&_mutex); }

    pthread_mutex_t _mutex;
};

typedef __mutex mutex;

// Locks the mutex for the life of the guard.
class _objBlocking {
public:
    explicit _objBlocking(mutex* pObj) : pObj(pObj) { pthread_mutex_lock(&this->pObj->_mutex); }
    explicit _objBlocking(mutex& obj) : pObj(&obj) { pthread_mutex_lock(&pObj->_mutex); }
    virtual ~_objBlocking() { pthread_mutex_unlock(&pObj->_mutex); }

    _objBlocking(const _objBlocking&) = delete;
    _objBlocking& operator=(const _objBlocking&) = delete;

    mutex* pObj;
};

// One mutex for all objects of class T (T derives from mutex4class<T>).
template <class T>
class mutex4class {
public:
    class classMutex {
    public:
        // The one mutex of class T, made at the first call (safe when two
        // threads ask at once) and destroyed at process exit.
        static classMutex* instance() {
            static classMutex theMutex;
            return &theMutex;
        }
        virtual ~classMutex() { pthread_mutex_destroy(&_mutex); }

        pthread_mutex_t _mutex;

    private:
        classMutex() { pthread_mutex_init(&_mutex, nullptr); }
        classMutex(const classMutex&) = delete;
        classMutex& operator=(const classMutex&) = delete;
    };

    // Locks the class mutex for the life of the guard. The argument only
    // names the class: any object of T, or none, takes the same lock.
    class blocking {
    public:
        explicit blocking(const T* obj = nullptr) : p(classMutex::instance()) {
            (void)obj;
            pthread_mutex_lock(&p->_mutex);
        }
        virtual ~blocking() { pthread_mutex_unlock(&p->_mutex); }

        blocking(const blocking&) = delete;
        blocking& operator=(const blocking&) = delete;

        classMutex* p;
    };

    mutex4class() {}
    virtual ~mutex4class() {}
};

// One mutex per object of class T (T derives from mutex4obj<T>).
template <class T>
class mutex4obj {
public:
    mutex4obj() { pthread_mutex_init(&_mutex, nullptr); }
    // A copy gets a mutex of its own, unlocked.
    mutex4obj(const mutex4obj&) { pthread_mutex_init(&_mutex, nullptr); }
    mutex4obj& operator=(const mutex4obj&) { return *this; }
    virtual ~mutex4obj() { pthread_mutex_destroy(&_mutex); }

    // Locks the object's mutex for the life of the guard. The object is
    // seen through this base, so a class that derives privately can still
    // guard itself with blocking(this).
    class blocking {
    public:
        explicit blocking(mutex4obj<T>* obj) : pObj(obj) { pthread_mutex_lock(&pObj->_mutex); }
        virtual ~blocking() { pthread_mutex_unlock(&pObj->_mutex); }

        blocking(const blocking&) = delete;
        blocking& operator=(const blocking&) = delete;

        mutex4obj<T>* pObj;
    };

    pthread_mutex_t _mutex;
};

enum tThreadStatus {
    _waitForRun = 0, // constructed, not yet running
    _running = 1,    // init done, run under way
    _finished = 2    // release done
};

template <bool dynamicDelete>
class thread;

// Thread entry routines; the argument is the thread object.
// olvo_defaultThread runs a thread<true> and deletes it at the end;
// olvo_defaultStaticThread runs a thread<false> and leaves it alone.
void* olvo_defaultThread(void* param);
void* olvo_defaultStaticThread(void* param);

// Creates a detached thread running entry(object). Returns the thread id,
// or 0 when no thread was made (after saying so on standard output when the
// system refused for lack of resources).
long olvo_startThread(void* (*entry)(void*), void* object);

template <bool dynamicDelete>
class thread {
public:
    thread() : handle(0), status(_waitForRun) {}
    virtual ~thread() {}

    // Starts the thread once; param is not used. Returns the thread id, 0
    // when the thread could not be made (the object then still belongs to
    // the caller). After a successful start the object may already be gone.
    long start(void* param = nullptr) {
        (void)param;
        long id = olvo_startThread(dynamicDelete ? &olvo_defaultThread : &olvo_defaultStaticThread,
                                   static_cast<void*>(this));
        if (id == 0)
            handle = 0;
        return id;
    }

    // Steps of the thread's life, in this order on the new thread: init(),
    // run() (an exception leaving it is caught and exception() called),
    // release().
    virtual void init() {}
    virtual void run() = 0;
    virtual void release() {}
    virtual void exception() {}

    pthread_t handle;               // 0 after a failed start
    volatile tThreadStatus status;  // written by the thread itself only

private:
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;
};

} // namespace olvo

#endif // OLVO_THREAD_H
