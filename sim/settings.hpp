#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card.hpp"
#include "clock.hpp"
#include "faults.hpp"

// How the simulation starts: the card and what is wired to it, the faults, the log and the clock.
struct Settings {
    Card card;
    std::vector<Fault> faults;
    std::string log_path;  // empty: no log file
    ClockSetting clock;
};

// Every setting is a name and a value: "NAME VALUE" as a line of a settings file, or the option
// --NAME VALUE. A later setting of the same input replaces the earlier one.
std::span<const char* const> SettingNames();

// Takes one setting; returns why the value is refused, or an empty text when it is taken. `name`
// is one of SettingNames().
std::string ApplySetting(std::string_view name, std::string_view value, Settings& settings);

// Why the bench as set up cannot work, or an empty text: an rc circuit switched by a digital output,
// or a gate that one releases, needs the port of the digital-output register, without which no
// program can switch it and the capacitor would read 0 V all along, the gate's beam stay free.
std::string BenchProblem(const Settings& settings);

// Takes every line of a settings file; prints what is wrong with the file, naming it and the line.
bool ApplySettingsFile(const std::string& path, Settings& settings);
