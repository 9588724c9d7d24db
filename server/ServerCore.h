#pragma once
#include "core/CoreState.h"
#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <memory>

class Subsystems;

// The server: builds every subsystem on the shared state, hands each the narrow links it
// calls, runs the startup sequence and drives the timers. Owns everything for the whole
// run; the window (when there is one) binds to the state and calls these operations.
class ServerCore : public CoreState {
    Q_OBJECT
public:
    ServerCore(const ServerPaths &paths, OperatorPrompts &prompts, QObject *parent = nullptr);
    ~ServerCore() override;

    // The startup sequence, steps 2 to 16 (the single-instance guard runs before, in main).
    QCoro::Task<> Startup();
    bool started() const { return started_; }

    // Timer handlers, callable directly by tests.
    void OnTxQueueTick();
    void OnWatchdogTick();
    void OnKeepAliveTick();
    void OnStatusTick();
    void OnNightlyTick();
    void OnRxTick();
    void OnHandshakeTick();
    void OnResultQueueTick();

    // Before new listener ports are stored: the console listener stops taking connections
    // and the mapping-client, Vantor II, FleetSync and Third Party connections end, their
    // slots freed. Back-fill, Airlink and Tolva connections stay; no listener moves.
    void CloseNetworkConnections();

    Subsystems &subsystems() { return *subsystems_; }

private:
    void setUpTimers();
    void startListenersFirstHalf();
    void startListenersSecondHalf();
    bool started_ = false;
    std::unique_ptr<Subsystems> subsystems_;
};
