#!/usr/bin/env python3
"""Writes urban-year.csv: a synthetic year of half-hourly net all-wave radiation.

The series is made up, not measured. It imitates an open mid-latitude city at
40 degrees north through the year 2021 (365 days, labels at the start of each
half-hour, local solar time):

  * shortwave: clear-sky irradiance from the sun's height, a hazy urban
    atmosphere and an albedo of 0.15;
  * longwave: a net loss of about 55-80 W m-2 at night (more in summer), a
    little more by day, less under cloud;
  * cloud: weather spells of a few days with more cloud in winter, and
    passing clouds within a day;
  * gaps: five single steps and two outages (9 hours in April, two days in
    October) written as #N/A.

Only the standard library is used and every random number comes from the
small generator below, so the same file comes out on every machine:

  python3 generate.py > urban-year.csv
"""
import math
import sys

LATITUDE = 40.0
YEAR = 2021
STEPS_PER_DAY = 48
DAYS = 365
ALBEDO = 0.15
SOLAR_CONSTANT = 1361.0


class Lcg:
    """64-bit linear congruential generator; uniform numbers in [0, 1)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def uniform(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return (self.state >> 11) / float(1 << 53)

    def normal(self):
        """Roughly standard normal: the sum of twelve uniforms less six."""
        return sum(self.uniform() for _ in range(12)) - 6.0


def month_day(doy):
    """Month and day of the 0-based day of a year of 365 days."""
    lengths = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    month = 0
    while doy >= lengths[month]:
        doy -= lengths[month]
        month += 1
    return month + 1, doy + 1


def clear_sky_shortwave(doy, hour):
    """Incoming shortwave (W m-2) under a clear, hazy sky."""
    phi = math.radians(LATITUDE)
    decl = math.radians(23.44) * math.sin(2 * math.pi * (284 + doy + 1) / 365.0)
    hour_angle = math.radians(15.0 * (hour - 12.0))
    cos_z = math.sin(phi) * math.sin(decl) + math.cos(phi) * math.cos(decl) * math.cos(hour_angle)
    if cos_z <= 0.0:
        return 0.0
    distance = 1.0 + 0.033 * math.cos(2 * math.pi * (doy + 1) / 365.0)
    air_mass = 1.0 / (cos_z + 0.50572 * (96.07995 - math.degrees(math.acos(cos_z))) ** -1.6364)
    transmittance = 0.70 ** (air_mass ** 0.678)
    return SOLAR_CONSTANT * distance * cos_z * transmittance


def main():
    rng = Lcg(20210101)
    gaps = set()
    for _ in range(5):
        gaps.add(int(rng.uniform() * DAYS * STEPS_PER_DAY))
    april = (31 + 28 + 31 + 13) * STEPS_PER_DAY + 20  # 14 April, 10:00
    gaps.update(range(april, april + 18))
    october = (273 + 20) * STEPS_PER_DAY  # 21 and 22 October
    gaps.update(range(october, october + 2 * STEPS_PER_DAY))

    out = sys.stdout
    out.write("Date,Qstar\n--,W m-2\n")
    spell = 0.0   # weather spells: persists over days
    passing = 0.0  # passing clouds: persists over hours
    for doy in range(DAYS):
        season = math.sin(2 * math.pi * (doy - 80) / 365.0)  # +1 at midsummer
        spell = 0.65 * spell + 0.76 * rng.normal()
        day_cloud = 1.0 / (1.0 + math.exp(-(1.6 * spell - 0.1 - 0.6 * season)))
        night_loss = 72.0 + 10.0 * season
        month, day = month_day(doy)
        for step in range(STEPS_PER_DAY):
            passing = 0.85 * passing + 0.5 * rng.normal()
            cloud = min(1.0, max(0.0, day_cloud + 0.18 * passing))
            hour = (step + 0.5) / 2.0
            down = clear_sky_shortwave(doy, hour) * (1.0 - 0.75 * cloud ** 2.5)
            longwave = -(night_loss + 0.045 * down) * (1.0 - 0.5 * cloud)
            qstar = (1.0 - ALBEDO) * down + longwave + 3.0 * rng.normal()
            index = doy * STEPS_PER_DAY + step
            label = "%04d/%02d/%02d %02d:%02d" % (YEAR, month, day, step // 2, 30 * (step % 2))
            value = "#N/A" if index in gaps else "%.1f" % qstar
            out.write("%s,%s\n" % (label, value))


if __name__ == "__main__":
    main()
