// Thread start and the entry routines of worker threads.
#include "olvo/thread.h"

#include <cerrno>
#include <cstdio>

namespace olvo {

namespace {

template <bool dynamicDelete>
void runThread(thread<dynamicDelete>* t) {
    t->init();
    t->status = _running;
    try {
        t->run();
    } catch (...) {
        t->exception();
    }
    t->release();
    t->status = _finished;
    if (dynamicDelete)
        delete t;
}

} // namespace

void* olvo_defaultThread(void* param) {
    runThread(static_cast<thread<true>*>(param));
    return nullptr;
}

void* olvo_defaultStaticThread(void* param) {
    runThread(static_cast<thread<false>*>(param));
    return nullptr;
}

long olvo_startThread(void* (*entry)(void*), void* object) {
    pthread_t id;
    int rc = pthread_create(&id, nullptr, entry, object);
    if (rc != 0) {
        if (rc == EAGAIN)
            puts("Can't create thread because it reached limit number of thread creation\r");
        return 0;
    }
    // The object may already be gone: only the id is used from here on.
    pthread_detach(id);
    return static_cast<long>(id);
}

} // namespace olvo
