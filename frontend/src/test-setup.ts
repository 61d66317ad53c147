import "@testing-library/jest-dom/vitest";

// Each test starts after a turn of the worker's event loop. The worker's
// reports to the runner (a test's progress) fail after 60 s unless the loop
// takes the runner's answer meanwhile, and a file of synchronous tests never
// gives it a turn: on a slow machine such a file ran longer than that and
// the run failed with "Timeout calling onTaskUpdate" although every test
// passed. The real function is taken before any test can fake the timers.
const nextTurn = globalThis.setImmediate;
beforeEach(() => new Promise<void>((resolve) => nextTurn(() => resolve())));
