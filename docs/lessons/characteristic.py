"""The characteristic lesson in Python: sweeps the analog output from 0 to 10 V
and fits the Shockley equation to the diode's current, I = Is x e^(U / (n x Vt))
where it conducts: ln(I) is then affine in U."""

import numpy as np

import esao3

OHMS = 100
THERMAL_VOLTS = 0.02585  # k x T / q at 300 K

rec = esao3.record(analog=[1, 2], volts=True, rate=100, duration="2s",
                   drive="ramp 0 10 over 2s", progress=False)
u = rec["ea1_V"]
i = 10 * rec["ea2_V"] / OHMS
print(f"at {u[-1]:.3f} V the diode lets {1000 * i[-1]:.1f} mA through")
conducting = i > 5e-3
line = esao3.fit(u[conducting], np.log(i[conducting]), "affine")
print(f"ideality n = {1 / (line.parameters['a'].value * THERMAL_VOLTS):.2f}")
