#pragma once

#include <cstdint>

// The LV2 plug-in's identity and port layout, shared by the module (KavrelLv2Plugin.cpp) and the
// Turtle it is described by (KavrelLv2Turtle.cpp). Index, symbol and URI are what hosts save in
// their sessions: never renumber or rename them.
namespace kavrel::lv2
{
    inline constexpr const char* pluginUri = "https://www.morlo.example/plugins/kavrel-mod-free";

    // The key of the plug-in's state blob (an atom:Chunk) in the host's state.
    inline constexpr const char* stateKeyUri = "https://www.morlo.example/plugins/kavrel-mod-free#state";

    // The module's file name inside the bundle folder.
    inline constexpr const char* binaryName = "kavrel-mod-free.so";

    enum Port : uint32_t
    {
        inputLeft = 0,
        inputRight,
        outputLeft,
        outputRight,
        enabled,        // the host's bypass switch (lv2:enabled): 1 = processing, 0 = bypassed
        firstParameter, // then one control port per host parameter, in getParameterIds() order
    };

    inline constexpr uint32_t numAudioPorts = 4;
    inline constexpr uint32_t numParameterPorts = 4;

    // After the parameters: an atom sequence in which the host may send time:Position objects
    // (its transport: playing, tempo, position). Optional.
    inline constexpr uint32_t transportPort = firstParameter + numParameterPorts;
}
