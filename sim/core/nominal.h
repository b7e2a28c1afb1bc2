// The operating point of the simulated machine when it mines normally:
// shared by the tree builder (first values of every file) and the model.
#pragma once

namespace velkor::sim::nominal {

inline constexpr int chips = 108;             // chips per hash board
inline constexpr int freq_mhz = 600;          // chip frequency at the bin's target
inline constexpr int vout = 1410;             // common supply, hundredths of a volt
inline constexpr int eeprom_code = 100;       // EEPROM supply voltage code (0 highest, 255 off)
inline constexpr double ambient_c = 25.0;
inline constexpr double board_c = 70.0;       // where a board settles under automatic fan control
inline constexpr int duty = 60;               // fan duty that holds it there
inline constexpr int speed_vs_freq_times = 30;  // fan tachometer reading x this = rpm
inline constexpr int board_temp_target = 70;
inline constexpr int board_temp_protect = 85;  // overheat protection at this + 15
inline constexpr const char* supply_name = "UNIT20";
inline constexpr int supply_vender = 1;
inline constexpr int eeprom_version = 0x107;  // reads as the label "UNIT5"
inline constexpr long mem_total_kb = 1021012;
inline constexpr long mem_available_kb = 612340;
inline constexpr long low_mem_available_kb = 20000;
inline constexpr const char* mac = "C0:4A:00:5E:12:34";

// One fan curve for both fans: duty percent -> rpm.
struct node {
  int duty, rpm;
};
inline constexpr node fan_curve[] = {{10, 1000}, {20, 1600}, {30, 2200}, {40, 2800}, {50, 3400},
                                     {60, 4000}, {70, 4600}, {80, 5200}, {90, 5700}, {100, 6000}};

}  // namespace velkor::sim::nominal
