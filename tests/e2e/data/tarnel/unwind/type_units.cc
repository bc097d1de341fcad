// Point goes to a type unit of its own (a COMDAT group of debugging data
// only) with -fdebug-types-section; nothing calls unused_fn.
struct Point { int x, y; };
static int use(Point p) { return p.x + p.y; }
int unused_fn(int a) { Point p{a, a}; return use(p) * 3; }
int main() { Point p{3, 4}; return use(p); }
