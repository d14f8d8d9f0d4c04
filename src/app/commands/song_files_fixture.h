#pragma once
// Small song files for the command tests.
#include <string>

namespace zx::app::commands {

// Two verses and a chorus, a verse order, two authors, copyright and CCLI number.
inline const std::string kSongXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<song xmlns="http://openlyrics.info/namespace/2009/song" version="0.8">
  <properties>
    <titles><title>Härlig är jorden</title></titles>
    <authors><author>B. S. Ingemann</author><author>C. J. Berg</author></authors>
    <copyright>Fri</copyright>
    <ccliNo>22025</ccliNo>
    <verseOrder>v1 c v2</verseOrder>
  </properties>
  <lyrics>
    <verse name="v1"><lines>Härlig är jorden<br/>härlig är Guds himmel</lines></verse>
    <verse name="c"><lines>Släkten skall komma</lines></verse>
    <verse name="v2"><lines>Tiderna växla</lines></verse>
  </lyrics>
</song>
)";

// No title, author, order or credits.
inline const std::string kBareSongXml = R"(<song xmlns="http://openlyrics.info/namespace/2009/song">
  <lyrics><verse name="v1"><lines>En rad</lines></verse></lyrics>
</song>)";

}  // namespace zx::app::commands
