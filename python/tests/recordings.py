"""Recordings as esao3-record writes them, shared by the tests."""

SAMPLES = """time_s,ea0,ea3,eb1
0.000000,512,1023,0
0.010012,600,0,1
0.020001,5,7,1
"""

SAMPLES_IN_VOLTS = """time_s,ea2_V
-0.010000,0.51200
0.000000,1.02300
"""

# What a recording drove with: the analog output's volts, digital output 2.
DRIVEN = """time_s,sa_V,sb2,ea1_V
0.000000,0.00000,1,0.00000
0.010000,0.24000,1,0.24000
0.020000,0.48000,0,0.48000
"""

EDGES = """time_s,input,state
0.000000,eb3,1
0.012345,eb4,1
0.250000,eb3,0
"""

WALL_CLOCK_EDGES = """time_utc,input,state
2026-12-22T08:55:01.123456Z,eb10,1
2026-12-22T08:55:02.000001Z,eb10,0
"""

# A cart's flag through two light gates, 10 ms blocking the second.
TWO_GATES = """time_s,input,state
0.000000,eb3,1
0.009500,eb3,0
0.175500,eb4,1
0.185500,eb4,0
"""

# A wheel's spokes through one gate, every 20 ms, each blocking it 5 ms.
PULSES = """time_s,input,state
0.000000,eb2,1
0.005000,eb2,0
0.020000,eb2,1
0.025000,eb2,0
0.040000,eb2,1
0.045000,eb2,0
"""

# A charge rising to the top right corner, where a legend inside would sit.
CHARGE = "time_s,ea0_V\n" + "".join(f"{n / 10:.6f},{10 * (1 - 0.7 ** n):.5f}\n" for n in range(31))

# A resistor's characteristic, swept: the current through a 10 Ω shunt on
# ea2, the voltage across the resistor on ea1.
CHARACTERISTIC = """time_s,ea1_V,ea2_V
0.000000,0.00000,0.00000
0.100000,1.00000,0.10000
0.200000,2.00000,0.20000
0.300000,3.00000,0.30000
"""

# A long cart through three gates in a row, eb3, eb5 and eb4, its flag
# having a gap (eb5 blocked twice), and still in front of eb4 when the
# recording ends.
THREE_GATES = """time_s,input,state
0.000000,eb3,1
0.010000,eb3,0
0.200000,eb5,1
0.204000,eb5,0
0.206000,eb5,1
0.450000,eb4,1
0.480000,eb5,0
"""
