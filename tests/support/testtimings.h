#pragma once

// The timings whole programs run with under test (KELVANE_TIMINGS): the
// monitor, the probe and replay, and the retries of lost lines shortened;
// the database time-out left at the product's 3 s, which a loaded machine
// may need.
inline constexpr char kTestTimings[] = "monitor=500,probe=500,serial-retry=500,line-retry=500";
