// The sort record of the multiple-merger step: every active lineage of a deme
// draws a parent index (the key) and lineages that drew the same parent merge.
// Records are sorted by MY_TArrayAsVector<TDescNode>::quickSortArray, whose
// placing of equal keys fixes which lineage becomes desc1 and which desc2, so
// the record must move whole (key, node and aux together).
#ifndef KESTRAVA2_CORE_DESCNODE_H
#define KESTRAVA2_CORE_DESCNODE_H

class TNode;  // a gene-tree node; only pointed to here

struct TDescNode {
  int key = -1;            // the drawn parent index; -1 in a fresh slot
  TNode* node = nullptr;   // the lineage the record stands for
  int aux = -1;            // carried along with the record; nothing sorts on it
};

#endif
