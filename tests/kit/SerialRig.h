#pragma once
// An in-process server whose serial connections are pseudo-terminals.
#include "core/OperatorPrompts.h"
#include "server/ServerCore.h"
#include "tests/kit/TestKit.h"
#include <map>
#include <memory>

namespace testkit {

class SerialRig {
public:
    // Connection n (key) enabled with the given type on serial port n, a fresh pty each.
    explicit SerialRig(const std::map<int, int> &connectionTypes,
                       const std::map<QString, std::map<QString, QString>> &extra = {});
    ~SerialRig();

    // The whole startup, listeners on free ports; every timer runs afterwards.
    void startUp();
    // Only loads the settings and opens the ports; no timer runs, no modem parameters.
    bool openOnly();

    ServerCore &core() { return *core_; }
    PtyPair &pty(int n) { return *ptys_.at(n); }
    HeadlessPrompts &prompts() { return prompts_; }
    // Waits until port n holds at least count unread bytes.
    bool waitBytes(int n, qint64 count, int timeoutMs = 3000);
    // One complete poll, run to its end.
    void poll();
    QStringList rs232Lines() const;

private:
    TempXdg xdg_;
    HeadlessPrompts prompts_{false};
    std::map<int, std::unique_ptr<PtyPair>> ptys_;
    std::unique_ptr<ServerCore> core_;
};

}  // namespace testkit
