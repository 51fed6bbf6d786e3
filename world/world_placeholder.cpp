namespace kestrava2_world { int placeholder() { return 0; } }
