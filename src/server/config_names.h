#pragma once
// The names of the configuration files and of their elements.

constexpr const char* kConfigFileName = "config.qxas";
constexpr const char* kVariablesFileName = "variables.xml";
// The older installation's directory below RUN and its plain files.
constexpr const char* kOlderCfgDirectory = "Cfg";
constexpr const char* kOlderConfigFileName = "config.xml";
constexpr const char* kOlderEventsFileName = "alarmevent.xml";
// The server's own state directory below CFG.
constexpr const char* kServerStateDirectory = "SERVER";

constexpr const char* kEventsElement = "alarmevent";
constexpr const char* kServerElement = "server";
constexpr const char* kAlarmElement = "alarm";
