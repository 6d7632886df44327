// Time as a command sees it (Clock), and the system's monotonic clock (SystemClock).
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;
    virtual void sleepMicros(std::int64_t micros) = 0;
    // The local time of day as "HH:MM:SS", for lines a person reads as they happen.
    virtual std::string timeOfDay() const = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    void sleepMicros(std::int64_t micros) override;
    std::string timeOfDay() const override;
};

}  // namespace kestrova
