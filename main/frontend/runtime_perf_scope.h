// Brackets the body of the vertical-blank presentation: when the run-time performance
// diagnostics are on (PSX_RUNTIME_PERF_DIAG), its end stamps the host counter so that the
// time between two frame bodies can be measured.
#pragma once

struct RuntimePerfFrameScope {
    RuntimePerfFrameScope() = default;
    RuntimePerfFrameScope(const RuntimePerfFrameScope&) = delete;
    RuntimePerfFrameScope& operator=(const RuntimePerfFrameScope&) = delete;
    ~RuntimePerfFrameScope();
};
