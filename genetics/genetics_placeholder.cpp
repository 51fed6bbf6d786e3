// The coalescent genetic phase is linked into the program from this library.
namespace kestrava2_genetics {
int placeholder() { return 0; }
}  // namespace kestrava2_genetics
