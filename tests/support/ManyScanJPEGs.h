// A Python program that writes progressive JPEGs with as many scans as
// asked for, for the tests of the JPEG decoder's scan bounds.
#pragma once

namespace cstest {

// Progressive JPEGs of a flat grey square made by libjpeg's cjpeg from a
// scan script (DC, AC high bits, AC low bit), with the last scan, an AC
// refinement of about 16 bytes (end-of-band runs), repeated until the file
// holds the scans asked for. Arguments: folder, side, then name:scans.
inline const char* const kManyScanJPEGs = R"PY(
import subprocess, sys, os
d, side = sys.argv[1], int(sys.argv[2])
pgm, script, base = (os.path.join(d, n) for n in ('grey.pgm', 'scans.txt', 'base.jpg'))
open(pgm, 'wb').write(b'P5 %d %d 255\n' % (side, side) + bytes([128]) * (side * side))
open(script, 'w').write('0: 0 0 0 0;\n0: 1 63 0 1;\n0: 1 63 1 0;\n')
subprocess.run(['/usr/bin/cjpeg', '-grayscale', '-scans', script, '-outfile', base, pgm], check=True)
j = open(base, 'rb').read()
assert j[-2:] == b'\xff\xd9'
refine = j[j.rfind(b'\xff\xda'):-2]
assert len(refine) < 20
for arg in sys.argv[3:]:
    name, scans = arg.split(':')
    open(os.path.join(d, name), 'wb').write(j[:-2] + refine * (int(scans) - 3) + b'\xff\xd9')
)PY";

}  // namespace cstest
