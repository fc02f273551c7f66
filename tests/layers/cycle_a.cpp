// Two units that call each other (with cycle_b.cpp): the cycle that layers.cycle_found
// expects scripts/unit-cycles to report.
int T0probeCycleB(int n);

int T0probeCycleA(int n) { return n <= 0 ? 0 : T0probeCycleB(n - 1); }
