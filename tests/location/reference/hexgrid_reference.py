#!/usr/bin/python3
"""Reference model of the hexagonal location grid, written from its formulas.

Usage: hexgrid_reference.py CONFIG POINTS OUT

CONFIG holds one line: bottomLeftX bottomLeftY topRightX topRightY side denseSide startGridID
(arc-seconds, grid units, integer). POINTS holds "latitude longitude" per line, in
arc-seconds. For each point OUT gets one line:

    <gridID> <cellX> <cellY> <cellID> <homing> <rowStart> <hiveIDs> <city> <state> <defaultX> <defaultY> <inDefault>

where the first nine fields describe the grid set's answer, hiveIDs is a comma-separated
list, city is "-" for none, and the last three are the default grid's own cell and its
containment test. Python floats are IEEE doubles, so every expression below is evaluated
in the same order as the published formulas to give the same bits.
"""
import math
import sys

CITIES = [  # name, state, min lon, min lat, max lon, max lat (degrees)
    ("MUMBAI", "MH", 72.654574, 18.837248, 73.353265, 19.551541),
    ("DELHI", "DL", 76.809919, 28.270560, 77.609175, 28.925276),
    ("BANGALORE", "KA", 77.418213, 12.743402, 77.840114, 13.150776),
    ("HYDERABAD", "TS", 78.191409, 17.191748, 78.635335, 17.599745),
    ("CHENNAI", "TN", 80.071364, 12.826792, 80.341819, 13.262524),
    ("AHMEDABAD", "GJ", 72.474343, 22.925834, 72.685829, 23.117317),
    ("PUNE", "MH", 73.756788, 18.428899, 73.966823, 18.605818),
    ("SURAT", "GJ", 72.709473, 21.053191, 72.919586, 21.262588),
    ("KOLKATA", "WB", 87.975139, 22.345239, 88.565654, 23.024375),
    ("JAIPUR", "RJ", 75.649452, 26.750703, 75.917931, 27.021394),
    ("LUCKNOW", "UP", 80.838486, 26.739899, 81.037613, 26.963501),
    ("KANPUR", "UP", 80.205937, 26.362804, 80.440521, 26.563770),
    ("NAGPUR", "MH", 78.967127, 21.067465, 79.166752, 21.258546),
    ("INDORE", "MP", 75.745111, 22.608035, 75.957971, 22.849964),
    ("BHOPAL", "RJ", 77.251865, 23.078033, 77.530518, 23.335347),
    ("VISAKHAPATNAM", "AN", 83.071573, 17.533807, 83.486711, 17.941545),
    ("PIMPRI_CHINCHWAD", "MH", 73.676696, 18.620000, 73.903553, 18.707209),
    ("PATNA", "BR", 85.016872, 25.562363, 85.264407, 25.651838),
    ("VADODARA", "GJ", 73.078556, 22.232749, 73.254254, 22.419318),
    ("LUDHIANA", "PB", 75.765521, 30.840377, 75.948512, 30.964398),
    ("AGRA", "UP", 77.883024, 27.114309, 78.074255, 27.251741),
    ("NASHIK", "MH", 73.689303, 19.900063, 73.921756, 20.080147),
    ("MEERUT", "UP", 77.623481, 28.896182, 77.778939, 29.078503),
    ("RAJKOT", "GJ", 70.695159, 22.182484, 70.946379, 22.364469),
    ("VARANASI", "UP", 82.919869, 25.242377, 83.068872, 25.395376),
    ("SRINAGAR", "JK", 74.712145, 34.001792, 74.892243, 34.213414),
    ("AURANGABAD", "MH", 75.180861, 19.797590, 75.417640, 19.942890),
    ("DHANBAD", "JH", 86.361861, 23.743657, 86.504295, 23.858845),
    ("AMRITSAR", "PB", 74.772742, 31.572087, 74.978439, 31.695640),
    ("ALLAHABAD", "UP", 81.664803, 25.275219, 81.938570, 25.523463),
    ("RANCHI", "JH", 85.189662, 23.233620, 85.440616, 23.459197),
    ("COIMBATORE", "TN", 76.859417, 10.897584, 77.078668, 11.131098),
    ("JABALPUR", "MP", 79.849105, 23.103557, 80.087371, 23.251895),
    ("GWALIOR", "MP", 78.097858, 26.095511, 78.277073, 26.325910),
    ("VIJAYAWADA", "AN", 80.553129, 16.450332, 80.734062, 16.570292),
    ("JODHPUR", "RJ", 72.920321, 26.182271, 73.140911, 26.363830),
    ("MADURAI", "TN", 78.065832, 9.855920, 78.172090, 9.981727),
    ("RAIPUR", "CG", 81.535662, 21.179495, 81.697179, 21.340753),
    ("KOTA", "RJ", 75.761633, 25.092124, 75.933981, 25.251833),
]

HOMING_BOTTOM_TO_TOP = [1, 5, 7, 6, 3, 4, 2]
HOMING_LEFT_TO_RIGHT = [1, 3, 5, 4, 7, 2, 6]
MAX_COORDINATE = 1023  # neighbours keep columns and rows within ten bits


def lat_distance(seconds):
    return seconds * 1.13 / 36


def lon_distance(seconds):
    return seconds * 1.06 / 36


def to_int32(v):
    return ((v + 2**31) % 2**32) - 2**31


class Grid:
    def __init__(self, grid_id, ox, oy, ex, ey, side, state):
        self.id, self.ox, self.oy, self.ex, self.ey, self.s, self.state = grid_id, ox, oy, ex, ey, side, state
        self.W = side * math.sqrt(3.0)
        self.H = 3.0 * side / 2.0
        self.left_slope = 2.0 * self.H / (3.0 * self.W)
        self.left_icpt = 2.0 * self.H / 3.0
        self.right_slope = -1.0 * self.left_slope
        self.right_icpt = 2.0 * self.left_icpt

    def cell(self, lat, lon):
        dy = lat_distance(lat - self.oy)
        dx = lon_distance(lon - self.ox)
        W, H = self.W, self.H
        row = math.floor(dy / H)
        # C's remainder: the sign of the dividend
        even = math.fmod(row, 2) == 0
        col = math.floor(dx / W) if even else math.floor((dx - W / 2) / W)
        ly = dy - row * H
        lx = dx - col * W if even else dx - (W / 2 + col * W)
        x, y = col, row
        if lx <= W / 2 and ly >= self.left_slope * lx + self.left_icpt:
            y += 1
            if even:
                x -= 1
        elif lx >= W / 2 and ly >= self.right_slope * lx + self.right_icpt:
            y += 1
            if not even:
                x += 1
        return x, y

    def inside(self, lat, lon):
        ok = self.ox <= lon <= self.ex and self.oy <= lat <= self.ey
        if lat_distance(lat - self.oy) > self.s:
            ok = ok and lon_distance(lon - self.ox) > self.W / 2
        return ok


def cell_id(x, y, g):
    return to_int32(y | (x << 10) | (g << 20))


def row_start(y):
    # Python's % is the floor remainder: the pattern continues below row 0.
    return (y // 2) % 7 if y % 2 == 0 else ((y - 1) // 2 + 6) % 7


def homing(x, y):
    first = HOMING_BOTTOM_TO_TOP[row_start(y)]
    return HOMING_LEFT_TO_RIGHT[(HOMING_LEFT_TO_RIGHT.index(first) + x) % 7]


def hive(x, y):
    members = [(x, y)]
    west, east = x > 0, x < MAX_COORDINATE
    south, north = y > 0, y < MAX_COORDINATE
    if west:
        members.append((x - 1, y))
    if east:
        members.append((x + 1, y))
    if south:
        members.append((x, y - 1))
    if north:
        members.append((x, y + 1))
    if math.fmod(y, 2) == 0:
        if south and west:
            members.append((x - 1, y - 1))
        if north and west:
            members.append((x - 1, y + 1))
    else:
        if south and east:
            members.append((x + 1, y - 1))
        if east and north:
            members.append((x + 1, y + 1))
    return members


def main():
    with open(sys.argv[1]) as f:
        blx, bly, trx, try_, side, dense_side, start = f.read().split()
    start = int(start)
    default = Grid(start, float(blx), float(bly), float(trx), float(try_), float(side), "KA")
    dense = [(name, Grid(start + i, 3600 * a, 3600 * b, 3600 * c, 3600 * d, float(dense_side), state))
             for i, (name, state, a, b, c, d) in enumerate(CITIES, start=1)]

    out = []
    with open(sys.argv[2]) as f:
        for line in f:
            lat, lon = (float(v) for v in line.split())
            grid, city = default, "-"
            for name, g in dense:
                if g.inside(lat, lon):
                    grid, city = g, name
                    break
            x, y = grid.cell(lat, lon)
            ids = ",".join(str(cell_id(hx, hy, grid.id)) for hx, hy in hive(x, y))
            dx, dy = default.cell(lat, lon)
            out.append(f"{grid.id} {x} {y} {cell_id(x, y, grid.id)} {homing(x, y)} {row_start(y)} {ids} "
                       f"{city} {grid.state} {dx} {dy} {int(default.inside(lat, lon))}\n")
    with open(sys.argv[3], "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
