// Earth Mover's Distance between two weighted point sets.
//
// This unit needs nothing but the standard library and utils (for its
// invariant checks), so it can be used and measured on its own.
//
// Definition. Let w1, w2 be the two weight lists and d(i, j) = Dist(point i
// of Signature1, point j of Signature2). A flow assigns f(i, j) >= 0 to every
// pair with sum_j f(i, j) <= w1(i), sum_i f(i, j) <= w2(j) and a total of
// F = min(sum w1, sum w2). The distance is the least total cost
// sum f(i, j) * d(i, j) of such a flow, divided by F. The surplus of the
// heavier side stays unmatched and costs nothing.
//
// Numerics: the weight sums are formed in double, F is rounded to float
// before the division, and the quotient is returned as float.
//
// Degenerate inputs: a weight below 0 counts as 0 (so does NaN); points of
// weight 0 take no part (the work grows with the non-zero points, not with
// n), and Dist is called only for pairs of points that take part, a point
// of Signature1 first. When the remaining weight of either side sums to 0
// the result is +infinity.
//
// The result is the optimum of the transportation problem, found exactly:
// there is no iteration limit and no approximate answer.
//
// Checked in every build with HUELOOM_CHECK (utils.h), which names the
// failed check on standard error and aborts: no weight is +infinity, and
// Dist returns finite values.
//
// Calls keep their working memory per thread between calls, so calls of
// similar sizes allocate nothing, and threads may call at once.
#ifndef HUELOOM_EMD_H_
#define HUELOOM_EMD_H_

struct feature_t {
  int X, Y, Z;
};

struct signature_t {
  int n;                      // number of points, n >= 1
  const feature_t* Features;  // n points
  const float* Weights;       // n weights, weight i belongs to point i
};

struct flow_t {
  int from;      // point position in Signature1
  int to;        // point position in Signature2
  float amount;  // flow between them, > 0
};

// Returns the EMD defined above. When Flow is not null it receives the flows
// of an optimal solution (at most Signature1.n + Signature2.n - 1 records)
// and *FlowSize their number; pass room for that many.
// REQUIRES: Signature1.n >= 1, Signature2.n >= 1, Dist is not null.
float emd(const signature_t& Signature1, const signature_t& Signature2,
          float (*Dist)(const feature_t&, const feature_t&), flow_t* Flow = nullptr,
          int* FlowSize = nullptr);

// The same for a ground distance that needs data of its own: Dist(a, b,
// Context), with the same guarantees, called only from the calling thread
// and only during the call.
// REQUIRES: as above; Context is what Dist expects.
float emd(const signature_t& Signature1, const signature_t& Signature2,
          float (*Dist)(const feature_t&, const feature_t&, const void*), const void* Context,
          flow_t* Flow = nullptr, int* FlowSize = nullptr);

#endif  // HUELOOM_EMD_H_
