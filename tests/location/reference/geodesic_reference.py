#!/usr/bin/python3
"""Geodesic distances on WGS-84 from GeographicLib (Debian's python3-geographiclib).

Usage: geodesic_reference.py PAIRS OUT
PAIRS holds "lat1 lon1 lat2 lon2" (degrees) per line; OUT gets the distance in metres per line.
"""
import sys

from geographiclib.geodesic import Geodesic


def main():
    geod = Geodesic.WGS84
    with open(sys.argv[1]) as f, open(sys.argv[2], "w") as out:
        for line in f:
            lat1, lon1, lat2, lon2 = (float(v) for v in line.split())
            out.write(repr(geod.Inverse(lat1, lon1, lat2, lon2, Geodesic.DISTANCE)["s12"]) + "\n")


if __name__ == "__main__":
    main()
