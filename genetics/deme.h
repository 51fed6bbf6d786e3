// The genetic-phase collection that the World creates and releases.
#ifndef KESTRAVA2_GENETICS_DEME_H
#define KESTRAVA2_GENETICS_DEME_H

class World;

class TDemeCollection {
 public:
  TDemeCollection();
  ~TDemeCollection();
  TDemeCollection(const TDemeCollection&) = delete;
  TDemeCollection& operator=(const TDemeCollection&) = delete;

  // Links the collection to its World. Returns 1.
  int initialize(World* world);
  // Releases what the genetic phase built.
  void Clean_TDemeCollection();

  World* world;
};

#endif
