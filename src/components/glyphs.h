#pragma once

// Where each glyph the screens draw sits in the Material Icons font, named
// after the icon. Every screen takes its glyphs from here, so that one icon
// is never spelt as two numbers.
namespace Glyph {
// Navigation and commands
inline constexpr char32_t ArrowBack = 0xE5C4;
inline constexpr char32_t ChevronRight = 0xE5CC;
inline constexpr char32_t ExpandMore = 0xE5CF;
inline constexpr char32_t ExpandLess = 0xE5CE;
inline constexpr char32_t Menu = 0xE5D2;
inline constexpr char32_t Add = 0xE145;
inline constexpr char32_t Close = 0xE5CD;
inline constexpr char32_t Delete = 0xE872;
inline constexpr char32_t FilterAlt = 0xEF4F;
inline constexpr char32_t Visibility = 0xE8F4;
inline constexpr char32_t VisibilityOff = 0xE8F5;
inline constexpr char32_t Label = 0xE892;

// Places and subjects
inline constexpr char32_t Folder = 0xE2C7;
inline constexpr char32_t Cloud = 0xE2BD;
inline constexpr char32_t CloudUpload = 0xE2C3;
// Adding a remote; not a cloud with an arrow, which already means a backup.
inline constexpr char32_t AddCircleOutline = 0xE148;
// Migrating: two arrows as wide as the other pane glyphs (swap_horiz drew smaller).
inline constexpr char32_t SyncAlt = 0xEA18;
inline constexpr char32_t Backup = 0xE864;
inline constexpr char32_t List = 0xE896;
inline constexpr char32_t Schedule = 0xE8B5;
inline constexpr char32_t BarChart = 0xE26B;
// Plans: a calendar page; pausing and running one.
inline constexpr char32_t Event = 0xE878;
inline constexpr char32_t Pause = 0xE034;
inline constexpr char32_t PlayArrow = 0xE037;

// Outcomes
inline constexpr char32_t CheckCircle = 0xE86C;
inline constexpr char32_t Error = 0xE000;
inline constexpr char32_t ErrorOutline = 0xE001;
inline constexpr char32_t Warning = 0xE002;
inline constexpr char32_t Cancel = 0xE5C9;

// File types
inline constexpr char32_t Image = 0xE3F4;
inline constexpr char32_t Movie = 0xE02C;
inline constexpr char32_t Audiotrack = 0xE3A1;
inline constexpr char32_t Description = 0xE873;
inline constexpr char32_t PictureAsPdf = 0xE415;
inline constexpr char32_t Archive = 0xE149;
inline constexpr char32_t InsertDriveFile = 0xE24D;
inline constexpr char32_t GridOn = 0xE3EC;
inline constexpr char32_t Slideshow = 0xE41B;
} // namespace Glyph
