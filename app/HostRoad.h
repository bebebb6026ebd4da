#pragma once
// The host road of the sync tool: the start context and its rows, chat loads, the record and apply requests of
// the rows, and the pan window of a pan start. The start-up installs these entry points.
#include "SyncTool.h"

#include <QJsonObject>

#include <functional>

// The four stand-alone rows ("Video 1" .. "Video 4").
void defaultRows(SyncRun& run);
// Replaces the rows by those of a context (or the stand-alone rows for an empty one).
void applyContext(SyncRun& run, const QJsonObject& context);
// "--context FILE" or "--source ID" of the argument list (run.args).
void applyCommandLineContext(SyncRun& run);

// velk::ToolRuntime::onStartContext.
void handleStartContext(SyncRun& run, const QJsonObject& context);
// velk::Channel::onStart with a connected channel; runtimeStart is the handler the runtime had installed.
void handleStart(SyncRun& run, const std::function<void(const QJsonObject&)>& runtimeStart,
                 const QJsonObject& start);
// velk::Channel::onMessage: chat loads.
void handleChatMessage(SyncRun& run, const QJsonObject& message);
// End of input, before the runtime's own handling: every job and the pan window stop, and no chat load or
// request that is still on its way starts afterwards.
void handleHostClosed(SyncRun& run);

// Menu::onRecord and Menu::onPassDelay.
void recordRow(SyncRun& run, int row);
void passDelay(SyncRun& run, int row);

// The pan window of a pan start: created on the first one (run.panWindow).
void openPanWindow(SyncRun& run, const QJsonObject& start);
// About to quit: stops the pan window's tone, queue and job.
void shutdownPanWindow(SyncRun& run);
// End of qMain: deletes the pan window.
void deletePanWindow(SyncRun& run);
