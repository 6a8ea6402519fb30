// Wheel amounts turned into a system's whole steps, with the rest kept for the next amount.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/wheel_carry.h"

#include <string>
#include <vector>

namespace sorvanel::input {
namespace {

using ::testing::ElementsAreArray;

struct CarryCase {
    std::string name;
    int steps_per_notch;
    std::vector<std::pair<double, double>> amounts; // (dy, dx)
    std::vector<std::pair<long, long>> steps;       // (vertical, horizontal) for each amount
};

class Carry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(Carry, SendsWholeStepsAndKeepsTheRest) {
    const CarryCase& c = GetParam();
    WheelCarry carry(c.steps_per_notch);
    std::vector<std::pair<long, long>> sent;
    for (auto [dy, dx] : c.amounts) {
        WheelCarry::Steps steps = carry.take(dy, dx);
        sent.emplace_back(steps.vertical, steps.horizontal);
    }
    EXPECT_THAT(sent, ElementsAreArray(c.steps));
}

INSTANTIATE_TEST_SUITE_P(
    Wheel, Carry,
    ::testing::Values(
        CarryCase{"WholeNotches", 1, {{240, -120}, {-120, 0}}, {{2, -1}, {-1, 0}}},
        CarryCase{"PartsOfANotchAddUp", 1, {{40, 0}, {40, 0}, {40, 0}}, {{0, 0}, {0, 0}, {1, 0}}},
        CarryCase{
            "EachAxisKeepsItsOwnRest", 1, {{80, 60}, {40, 30}, {0, 30}}, {{0, 0}, {1, 0}, {0, 1}}},
        CarryCase{"TurningBackPaysOffTheRestFirst",
                  1,
                  {{100, 0}, {-20, 0}, {40, 0}, {-119, 0}, {-1, 0}},
                  {{0, 0}, {0, 0}, {1, 0}, {0, 0}, {-1, 0}}},
        CarryCase{"FractionsOfAUnitAddUp", 120, {{0.25, -0.5}, {0.75, -0.5}}, {{0, 0}, {1, -1}}},
        CarryCase{
            "PixelsAtFiftyANotch", 50, {{130, 7}, {2, 0}, {-3, -7}}, {{54, 2}, {1, 0}, {-1, -2}}},
        CarryCase{"HeldAmountsFitTheField", 50, {{12000, -12000}}, {{5000, -5000}}}),
    [](const ::testing::TestParamInfo<CarryCase>& info) { return info.param.name; });

} // namespace
} // namespace sorvanel::input
