#pragma once

#include "settings/src/ConfigurationGroup.h"

#include <string>

// The two trees that the save-loop helper writes in turn and the kill test expects to find.
namespace KvTest {

inline const char* const kSaveLoopKey = "HKCU/Software/Example/Product";

inline void fillSaveLoopFirst(Configuration::Group& tree)
{
    tree.getOrCreateValue("Language").setString("de");
    tree.getOrCreateValue("Windows/Main/X").setInt(10);
}

inline void fillSaveLoopSecond(Configuration::Group& tree)
{
    for (int i = 0; i < 60; ++i)
        tree.getOrCreateValue("Recent/Item" + std::to_string(i)).setString(std::string(100, char('a' + i % 26)));
    tree.getOrCreateValue("Ratio").setFloat(0.25f);
}

} // namespace KvTest
