#pragma once

// What a level meter needs from the processor: the latest per-block peak of one channel.
class MeterSource
{
public:
    virtual ~MeterSource() = default;

    // Peak magnitude of the most recent block; channel is clamped to 0 (left) .. 1 (right).
    // [any thread]
    virtual float getLevel (bool isOutput, int channel) = 0;
};
