#pragma once
#include <gmock/gmock.h>
#include <string>

// The child's report is "<source>,<line>:\n    " followed by a text that starts with msg.
inline ::testing::Matcher<const std::string &> fatal_report_starts(const std::string &msg)
{
  return ::testing::HasSubstr(":\n    " + msg);
}
