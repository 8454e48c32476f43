#!/usr/bin/env python3
"""Writes tests/util/ucs2_all_units.utf8, the oracle of the UTF-8 coder tests.

The file is every 16-bit unit from 0x0000 to 0xFFFF in order, each encoded
on its own by Python's UTF-8 codec with the 'surrogatepass' handler, so
surrogates come out as three-byte sequences like any other unit. The unit
tests encode and decode all 65536 units and compare with it.

Usage: tools/gen_utf8_fixture.py > tests/util/ucs2_all_units.utf8
"""

import sys

sys.stdout.buffer.write(b"".join(chr(u).encode("utf-8", "surrogatepass")
                                 for u in range(0x10000)))
