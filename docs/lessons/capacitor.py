"""The capacitor lesson in Python: records the capacitor charged for 2 s and
discharged for 2 s, twice, and fits the time constant to the first charge and
the first discharge."""

import esao3

rec = esao3.record(analog=0, volts=True, rate=20, duration="8s",
                   drive_digital="2 square period 4s", progress=False)
charge = esao3.fit(rec["time_s"], rec["ea0_V"], "exp_rise", range=(0, 1.96))
discharge = esao3.fit(rec["time_s"], rec["ea0_V"], "exp_decay", range=(2, 3.96))
print(f"charge: tau = {charge.parameters['tau'].value:.2f} s")
print(f"discharge: tau = {discharge.parameters['tau'].value:.2f} s")
esao3.plot(rec, "capacitor.png")
