#pragma once
// How a test replaces a service that reaches the outside world: each service has one
// Seam, which gives the real implementation unless a ScopedService put another in.
#include <atomic>

namespace platform {

template <class Service>
class Seam {
public:
    using Real = Service &(*)();
    explicit Seam(Real real) : real_(real) {}
    Seam(const Seam &) = delete;
    Seam &operator=(const Seam &) = delete;

    [[nodiscard]] Service &get() const
    {
        Service *replaced = replacement_.load(std::memory_order_acquire);
        return replaced ? *replaced : real_();
    }
    // Makes service the one in use (nullptr: the real one); returns the one before.
    Service *exchange(Service *service) { return replacement_.exchange(service, std::memory_order_acq_rel); }

private:
    Real real_;
    std::atomic<Service *> replacement_{nullptr};
};

// Puts a service in for the scope, and the one before it back at the scope's end.
template <class Service>
class ScopedService {
public:
    ScopedService(Seam<Service> &seam, Service &service) : seam_(seam), previous_(seam.exchange(&service)) {}
    ~ScopedService() { seam_.exchange(previous_); }
    ScopedService(const ScopedService &) = delete;
    ScopedService &operator=(const ScopedService &) = delete;

private:
    Seam<Service> &seam_;
    Service *previous_;
};

} // namespace platform
