#include "network/lookup.h"

#include "system/messages.h"

#include <QObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {
void joinAll(const std::vector<pthread_t> &threads)
{
    for (const pthread_t t : threads)
        pthread_join(t, nullptr);
}
} // namespace

struct SystemLookupService::Impl {
    struct Request {
        TaskHandle handle;
        QObject *receiver;
        uint32_t message;
        std::string name;
        int family;
        char *buffer;
        int length;
        bool resolving = false; // a worker has it inside the resolver
    };

    Impl(int max, int ceiling, ResolveFunction function)
        : maxThreads(std::max(1, max)), threadCeiling(std::max(maxThreads, ceiling)),
          resolve(function ? std::move(function) : ResolveFunction(ResolveHost))
    {
    }

    void run();
    static void *threadMain(void *impl) noexcept
    {
        static_cast<Impl *>(impl)->run();
        return nullptr;
    }
    void deliver(const Request &request, int error, const HostEntry &entry);
    void forgetReceiver(QObject *receiver);
    // Lets the request go; a worker still resolving it stops counting against the bound.
    void drop(std::unordered_map<TaskHandle, std::shared_ptr<Request>>::iterator it);
    // Starts a worker when queued work waits and the bounds allow one; lock held.
    void spawnIfNeeded();
    [[nodiscard]] TaskHandle nextHandle();
    [[nodiscard]] std::vector<pthread_t> takeFinished()
    {
        return std::exchange(finished, {});
    }

    const int maxThreads;
    const int threadCeiling;
    const ResolveFunction resolve;
    mutable std::mutex lock;
    std::condition_variable work;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Request>> queue;
    // Queued or resolving; a request leaves when it is cancelled or posted.
    std::unordered_map<TaskHandle, std::shared_ptr<Request>> live;
    // Receivers whose destruction drops their requests, so no completion reaches them.
    std::unordered_map<QObject *, QMetaObject::Connection> watched;
    std::vector<pthread_t> finished; // threads that have left run(), to be joined
    TaskHandle lastHandle = 0;
    bool wrapped = false;
    bool stopping = false;
    int threads = 0;
    int idle = 0;
    int abandoned = 0; // threads inside the resolver for a request nobody wants any more
    int peak = 0;
};

TaskHandle SystemLookupService::Impl::nextHandle()
{
    do {
        if (++lastHandle == 0) {
            wrapped = true;
            lastHandle = 1;
        }
    } while (live.count(lastHandle));
    return lastHandle;
}

void SystemLookupService::Impl::deliver(const Request &request, int error, const HostEntry &entry)
{
    int bytes = 0;
    if (error == 0)
        error = PackHostEntry(entry, request.buffer, request.length, bytes);
    // The entry is in the buffer before the message can be seen, and cancel waits on
    // the same lock, so a cancelled request never touches the buffer afterwards.
    PostMessage(request.receiver, request.message, int32_t(request.handle),
                WSAMAKEASYNCREPLY(uint16_t(bytes), uint16_t(error)));
}

void SystemLookupService::Impl::drop(std::unordered_map<TaskHandle, std::shared_ptr<Request>>::iterator it)
{
    const std::shared_ptr<Request> request = it->second;
    live.erase(it);
    if (request->resolving) {
        // getaddrinfo cannot be interrupted: its thread stays until the resolver gives
        // up, but no longer holds back the lookups behind it.
        ++abandoned;
        spawnIfNeeded();
    } else {
        queue.erase(std::remove(queue.begin(), queue.end(), request), queue.end());
    }
}

void SystemLookupService::Impl::spawnIfNeeded()
{
    if (stopping || queue.size() <= std::size_t(idle) || threads - abandoned >= maxThreads
        || threads >= threadCeiling)
        return;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    pthread_t worker;
    const bool started = pthread_attr_setstacksize(&attributes, kThreadStackSize) == 0
                         && pthread_create(&worker, &attributes, &Impl::threadMain, this) == 0;
    pthread_attr_destroy(&attributes);
    // Without a thread now, the queue waits for one that is running or comes later.
    if (started) {
        ++threads;
        peak = std::max(peak, threads);
    }
}

void SystemLookupService::Impl::run()
{
    constexpr auto idleLimit = std::chrono::seconds(5);
    std::unique_lock guard(lock);
    while (!stopping) {
        if (queue.empty()) {
            ++idle;
            const bool woken = work.wait_for(guard, idleLimit, [this] { return stopping || !queue.empty(); });
            --idle;
            if (!woken)
                break;
            continue;
        }
        std::shared_ptr<Request> request = std::move(queue.front());
        queue.pop_front();
        request->resolving = true;
        guard.unlock();

        HostEntry entry;
        int error;
        try {
            error = resolve(request->name, entry, request->family);
        } catch (const std::bad_alloc &) {
            error = WSAENOBUFS;
        } catch (...) {
            error = WSANO_RECOVERY;
        }

        guard.lock();
        auto it = live.find(request->handle);
        const bool wanted = it != live.end() && it->second == request;
        if (wanted) {
            live.erase(it);
            try {
                deliver(*request, error, entry);
            } catch (const std::bad_alloc &) {
                // No memory for the event: the caller never hears, as after a lost message.
            }
        } else {
            --abandoned;
        }
        guard.unlock();
        entry = {};
        request.reset();
        guard.lock();
        // Back from a cancelled lookup into a pool that filled up meanwhile: leave.
        if (!wanted && threads - abandoned > maxThreads)
            break;
    }
    --threads;
    try {
        finished.push_back(pthread_self());
    } catch (const std::bad_alloc &) {
        pthread_detach(pthread_self()); // nobody could join it
    }
    spawnIfNeeded(); // the ceiling may have held queued work back
    changed.notify_all();
}

void SystemLookupService::Impl::forgetReceiver(QObject *receiver)
{
    std::lock_guard guard(lock);
    watched.erase(receiver);
    for (auto it = live.begin(); it != live.end();) {
        auto next = std::next(it);
        if (it->second->receiver == receiver)
            drop(it);
        it = next;
    }
}

SystemLookupService::SystemLookupService(int maxThreads, int threadCeiling, ResolveFunction resolve)
    : d(std::make_unique<Impl>(maxThreads, threadCeiling, std::move(resolve)))
{
}

SystemLookupService::~SystemLookupService()
{
    std::vector<pthread_t> joinable;
    {
        std::unique_lock guard(d->lock);
        d->stopping = true;
        d->work.notify_all();
        d->changed.wait(guard, [this] { return d->threads == 0; });
        joinable = d->takeFinished();
        for (auto &[receiver, connection] : d->watched)
            QObject::disconnect(connection);
        d->watched.clear();
    }
    joinAll(joinable);
}

TaskHandle SystemLookupService::startLookup(QObject *receiver, uint32_t message, const std::string &name,
                                            int family, char *buffer, int length, int &error)
{
    error = 0;
    if (!receiver) {
        error = WSAEINVAL;
        return 0;
    }
    if (!buffer || length <= 0 || reinterpret_cast<uintptr_t>(buffer) % alignof(hostent) != 0) {
        error = WSAEFAULT;
        return 0;
    }
    std::vector<pthread_t> joinable;
    TaskHandle handle = 0;
    try {
        auto request = std::make_shared<Impl::Request>(Impl::Request{0, receiver, message, name, family, buffer, length});
        std::lock_guard guard(d->lock);
        if (d->stopping) {
            error = WSAEINVAL;
            return 0;
        }
        joinable = d->takeFinished();
        if (!d->watched.count(receiver)) {
            Impl *impl = d.get();
            auto connection = QObject::connect(receiver, &QObject::destroyed, [impl](QObject *gone) {
                impl->forgetReceiver(gone);
            });
            d->watched.emplace(receiver, connection);
        }
        handle = d->nextHandle();
        request->handle = handle;
        d->live.emplace(handle, request);
        d->queue.push_back(request);
        d->spawnIfNeeded();
        if (d->threads == 0) {
            // Not even one thread: nothing would ever serve the request.
            d->queue.pop_back();
            d->live.erase(handle);
            error = WSAENOBUFS;
            handle = 0;
        }
        d->work.notify_one();
    } catch (const std::bad_alloc &) {
        error = WSAENOBUFS;
        handle = 0;
    }
    joinAll(joinable);
    return handle;
}

int SystemLookupService::cancelLookup(TaskHandle task)
{
    std::lock_guard guard(d->lock);
    auto it = d->live.find(task);
    if (it != d->live.end()) {
        d->drop(it);
        return 0;
    }
    const bool issued = task != 0 && (d->wrapped || task <= d->lastHandle);
    return issued ? WSAEALREADY : WSAEINVAL;
}

int SystemLookupService::resolve(const std::string &name, HostEntry &entry, int family)
{
    return d->resolve(name, entry, family);
}

int SystemLookupService::maxThreads() const { return d->maxThreads; }

int SystemLookupService::threadCeiling() const { return d->threadCeiling; }

int SystemLookupService::threadCount() const
{
    std::lock_guard guard(d->lock);
    return d->threads;
}

int SystemLookupService::peakThreadCount() const
{
    std::lock_guard guard(d->lock);
    return d->peak;
}

int SystemLookupService::stuckThreadCount() const
{
    std::lock_guard guard(d->lock);
    return d->abandoned;
}

int SystemLookupService::queuedCount() const
{
    std::lock_guard guard(d->lock);
    return int(d->queue.size());
}

namespace {
thread_local int lastError = 0;

LookupService &systemResolver()
{
    return systemLookupService();
}
} // namespace

SystemLookupService &systemLookupService()
{
    // Never destroyed: at exit a worker may still be inside getaddrinfo.
    static SystemLookupService &service = *new SystemLookupService();
    return service;
}

Seam<LookupService> &lookupSeam()
{
    static Seam<LookupService> seam(systemResolver);
    return seam;
}

LookupService &lookupService()
{
    return lookupSeam().get();
}

TaskHandle WSAAsyncGetHostByName(QObject *window, uint32_t message, const std::string &name, char *buffer,
                                 int length, int family)
{
    int error = 0;
    const TaskHandle task = lookupService().startLookup(window, message, name, family, buffer, length, error);
    if (task == 0)
        WSASetLastError(error ? error : WSANO_RECOVERY);
    return task;
}

int WSACancelAsyncRequest(TaskHandle task)
{
    const int error = lookupService().cancelLookup(task);
    if (error == 0)
        return 0;
    WSASetLastError(error);
    return SOCKET_ERROR;
}

int ResolveHostBlocking(const std::string &name, HostEntry &entry)
{
    return lookupService().resolve(name, entry, AF_UNSPEC);
}

int WSAGetLastError() { return lastError; }

void WSASetLastError(int error) { lastError = error; }

} // namespace platform
