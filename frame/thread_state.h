// Per-thread state that is cleaned up when its thread ends: the list of free
// chunks, the work area of node subdivision.
//
// Plainly a thread_local object. MinGW's emulated thread-local storage frees
// a thread's storage before the destructors of its thread_local objects run
// on it (GCC's libstdc++ with winpthreads), so there the state lives on the
// heap, a thread_local pointer finds it, and the destructor of a thread key,
// which is handed the state itself, ends it with the thread.
#pragma once

#if defined(__MINGW32__)
#include <pthread.h>
#endif

namespace kelp {

template <class T>
T &thread_state() {
#if defined(__MINGW32__)
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void *state) { delete static_cast<T *>(state); });
        return k;
    }();
    thread_local T *state = nullptr;
    if (!state) {
        state = new T();
        pthread_setspecific(key, state);
    }
    return *state;
#else
    thread_local T state;
    return state;
#endif
}

}  // namespace kelp
