// Which attributes carry the measures of a health record, and how. A measure is taken
// only when the drive's table names the attribute (a row other than "Unknown").
#pragma once

#include <cstdint>

namespace kops {

enum class HealthMeasure { Temperature, LifeLeft, PowerOnHours };
enum class MeasureSource { RawByte0, RawLow32, NormalizedValue };

struct HealthMeasureRow {
    uint8_t id;
    HealthMeasure measure;
    MeasureSource source;
};

// Earlier rows win for the same measure.
constexpr HealthMeasureRow kHealthMeasures[] = {
    {194, HealthMeasure::Temperature, MeasureSource::RawByte0},
    {190, HealthMeasure::Temperature, MeasureSource::RawByte0},
    {231, HealthMeasure::LifeLeft, MeasureSource::NormalizedValue},
    {233, HealthMeasure::LifeLeft, MeasureSource::NormalizedValue},
    {9, HealthMeasure::PowerOnHours, MeasureSource::RawLow32},
};

}  // namespace kops
