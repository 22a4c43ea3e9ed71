#pragma once
// RealFft: the forward discrete Fourier transform of a fixed number of real
// values (kernel e^(-2 pi i k n / N)), by FFTW in single precision. Each
// object owns its plan and its aligned buffers; it is used by one thread at a
// time (plans are made under a lock of FFTW's planner).
#include <cstddef>

namespace platform {

class RealFft {
public:
    explicit RealFft(size_t n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // False when no plan could be made (then Execute does nothing).
    bool ok() const { return m_plan != nullptr; }
    size_t size() const { return m_n; }
    // The n input values; overwritten by nothing but the caller.
    float* input() { return m_in; }
    // Bins 0 .. n/2, real and imaginary parts interleaved.
    const float* output() const { return m_out; }
    void Execute();

private:
    size_t m_n;
    float* m_in = nullptr;
    float* m_out = nullptr;
    void* m_plan = nullptr;
};

}  // namespace platform
