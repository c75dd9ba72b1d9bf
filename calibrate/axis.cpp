/*
 * Finds the line a board turns about, first in closed form and then by iteration. The closed form
 * takes the direction from turns between pairs of poses, the centre from a linear system in the
 * plane across that direction, and the board's pose at angle 0 from averaging the poses turned
 * back. The iterative part starts from such a fit and adjusts ten parameters until the projected
 * corners lie nearest the observed ones. Both report OpenCV exceptions and lack of memory as 0.
 */
#include "calibrate/axis.h"

#include <cmath>
#include <new>

#include <opencv2/calib3d.hpp>

namespace {

const double PI = 3.14159265358979323846;
const double RAD = PI / 180;
// Pairs of poses whose turn is too small to give a direction, or too near half a turn
// for a rotation vector to tell its sense, are left out.
const double LEAST_TURN = 5, MOST_TURN = 175;
const int REFINE_STEPS = 60;
const double REFINE_TOL = 1e-12;
const double DERIVATIVE_STEP = 1e-6;

// Brings an angle into (-180, 180]: 340 gives -20, and -180 gives 180.
double wrapDegrees(double a) {
  a = std::fmod(a, 360.0);
  if (a > 180) a -= 360;
  if (a <= -180) a += 360;
  return a;
}

// Two unit vectors across the direction n.
void across(cv::Vec3d n, cv::Vec3d *u, cv::Vec3d *w) {
  // The seed must not lie close to n, or the subtraction below would leave almost nothing to
  // normalise. When |n[0]| is 0.6 or more, |n[1]| is at most 0.8, so at least 0.6 of the seed's
  // length remains.
  const cv::Vec3d seed = std::fabs(n[0]) < 0.6 ? cv::Vec3d(1, 0, 0) : cv::Vec3d(0, 1, 0);
  *u = cv::normalize(seed - n * seed.dot(n));
  *w = n.cross(*u);
}

// The rotation nearest to m.
cv::Matx33d nearestRotation(const cv::Matx33d &m) {
  cv::Mat u, s, vt;
  cv::SVD::compute(cv::Mat(m), s, u, vt);
  cv::Mat r = u * vt;
  // A negative determinant means a reflection. Flipping the column of u that belongs to the
  // smallest singular value gives a proper rotation at the least cost in distance from m.
  if (cv::determinant(r) < 0) {
    u.col(2) *= -1;
    r = u * vt;
  }
  return cv::Matx33d(r);
}

// The length of the relative rotation's vector is the angle, so the result is unsigned, 0 to 180
// degrees.
double angleBetween(const cv::Matx33d &a, const cv::Matx33d &b) {
  cv::Vec3d v;
  cv::Rodrigues(cv::Mat(a.t() * b), v);
  return cv::norm(v) / RAD;
}

// The frame stays fixed during a refinement. A line has four degrees of freedom, so two offsets
// along u and w for the direction and two for the point describe it without redundancy.
struct Model {
  cv::Vec3d n0, u, w, p0;
};

// The parameters: the board's rotation vector and translation at angle 0, then the
// direction's and the point's offsets across the starting direction.
void unpack(const Model &m, const double *x, cv::Matx33d *R0, cv::Vec3d *t0, cv::Vec3d *n, cv::Vec3d *p) {
  cv::Rodrigues(cv::Vec3d(x[0], x[1], x[2]), *R0);
  *t0 = cv::Vec3d(x[3], x[4], x[5]);
  *n = cv::normalize(m.n0 + x[6] * m.u + x[7] * m.w);
  *p = m.p0 + x[8] * m.u + x[9] * m.w;
}

// Gives x then y for each corner, view by view; this fixed order lets two calls be subtracted
// entry by entry. Each view needs as many corners as object has.
void residuals(const Model &m, const std::vector<AxisView> &views, const std::vector<cv::Point3f> &object,
               const double *x, std::vector<double> *r) {
  cv::Matx33d R0;
  cv::Vec3d t0, n, p;
  unpack(m, x, &R0, &t0, &n, &p);
  r->clear();
  // In double precision: the derivatives are taken by differences.
  std::vector<cv::Point3d> points(object.begin(), object.end());
  std::vector<cv::Point2d> projected;
  for (const AxisView &v : views) {
    const cv::Matx33d Q = axisTurn(n, v.angle);
    const cv::Matx33d Rt = v.R * Q * R0;
    // The board's translation turns about p, not about the origin, before the camera's own
    // transform applies.
    const cv::Vec3d tt = v.R * (Q * (t0 - p) + p) + v.T;
    cv::Vec3d rv;
    cv::Rodrigues(Rt, rv);
    cv::projectPoints(points, rv, tt, v.K, v.D, projected);
    for (size_t k = 0; k < projected.size(); k++) {
      r->push_back(projected[k].x - v.corners[k].x);
      r->push_back(projected[k].y - v.corners[k].y);
    }
  }
}

double sumSquares(const std::vector<double> &r) {
  double s = 0;
  for (double v : r) s += v * v;
  return s;
}

}  // namespace

cv::Matx33d axisTurn(cv::Vec3d direction, double degrees) {
  cv::Matx33d r;
  cv::Rodrigues(cv::normalize(direction) * (degrees * RAD), r);
  return r;
}

double axisRmsDegrees(const std::vector<AxisPose> &poses, const AxisFit &fit) {
  double s2 = 0;
  for (const AxisPose &pose : poses) {
    const double a = angleBetween(axisTurn(fit.direction, pose.angle) * fit.R0, pose.R);
    s2 += a * a;
  }
  return poses.empty() ? 0 : std::sqrt(s2 / poses.size());
}

int axisFit(const std::vector<AxisPose> &poses, const std::vector<cv::Point3f> &object, AxisFit *out) {
  try {
    cv::Vec3d sum(0, 0, 0);
    double weight = 0;
    for (size_t i = 0; i < poses.size(); i++) {
      for (size_t j = i + 1; j < poses.size(); j++) {
        // Wrapping takes the short way round: angles 350 and 10 differ by -340, which becomes 20,
        // matching a rotation vector's limit of half a turn.
        const double turn = wrapDegrees(poses[j].angle - poses[i].angle);
        if (std::fabs(turn) < LEAST_TURN || std::fabs(turn) > MOST_TURN) continue;
        cv::Vec3d w;
        // Multiplying in this order expresses the turn in the world's frame, where the axis stands
        // still.
        cv::Rodrigues(cv::Mat(poses[j].R * poses[i].R.t()), w);
        sum += w * (turn * RAD);
        weight += (turn * RAD) * (turn * RAD);
      }
    }
    // Reached with nothing summed when no pair qualified, so fewer than two poses end here, before
    // the divisions by their number.
    if (weight <= 0 || cv::norm(sum) <= 0) return 0;
    // The least-squares v in w = turn * v. Its length is 1 when the poses turn as far as the
    // angles say.
    const cv::Vec3d v = sum / weight;
    const cv::Vec3d n = cv::normalize(v);
    cv::Vec3d u, w;
    across(n, &u, &w);
    // One centre for every corner's circle: 2 c.q - (|q|^2 - r^2 + |c|^2) = 0, the
    // corner's own term eliminated by its mean.
    cv::Matx22d A = cv::Matx22d::zeros();
    cv::Vec2d b(0, 0);
    double height = 0;
    int count = 0;
    for (const cv::Point3f &X : object) {
      std::vector<cv::Vec2d> q;
      std::vector<double> e;
      cv::Vec2d qm(0, 0);
      double em = 0;
      for (const AxisPose &pose : poses) {
        const cv::Vec3d P = pose.R * cv::Vec3d(X.x, X.y, X.z) + pose.t;
        q.push_back(cv::Vec2d(P.dot(u), P.dot(w)));
        e.push_back(q.back().dot(q.back()));
        qm += q.back();
        em += e.back();
        height += P.dot(n);
        count++;
      }
      qm /= (double)q.size();
      em /= (double)q.size();
      for (size_t i = 0; i < q.size(); i++) {
        // Subtracting the mean removes r and |c|^2, leaving 2 d.c = e - em, whose normal equations
        // are summed here. For points (0,0) and (2,0), d is -1 and 1 and e - em is -2 and 2 along
        // the first axis, so A gets 8, b gets 8 and the centre is at 1.
        const cv::Vec2d d = q[i] - qm;
        A += 4.0 * d * d.t();
        b += 2.0 * d * (e[i] - em);
      }
    }
    // A stays zero when object is empty, so this also guards the division by count below.
    if (std::fabs(cv::determinant(A)) <= 1e-300) return 0;
    const cv::Vec2d c = A.inv() * b;
    out->direction = n;
    out->point = c[0] * u + c[1] * w + (height / count) * n;
    out->turnRatio = cv::norm(v);
    // The board at angle 0: every pose turned back, averaged.
    cv::Matx33d Rsum = cv::Matx33d::zeros();
    cv::Vec3d tsum(0, 0, 0);
    for (const AxisPose &pose : poses) {
      const cv::Matx33d back = axisTurn(n, -pose.angle);
      Rsum += back * pose.R;
      tsum += back * (pose.t - out->point) + out->point;
    }
    // A sum of rotations is not itself a rotation, hence the projection back onto one.
    out->R0 = nearestRotation(Rsum);
    out->t0 = tsum / (double)poses.size();
    out->rmsDegrees = axisRmsDegrees(poses, *out);
    return 1;
  } catch (const cv::Exception &) {
    return 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

int axisRefine(const std::vector<AxisView> &views, const std::vector<cv::Point3f> &object, AxisFit *fit,
               double *rms) {
  try {
    Model m;
    m.n0 = fit->direction;
    m.p0 = fit->point;
    across(m.n0, &m.u, &m.w);
    // The last four offsets start at zero, which is the given fit's own axis.
    double x[10] = {0};
    cv::Vec3d rv;
    cv::Rodrigues(fit->R0, rv);
    for (int i = 0; i < 3; i++) {
      x[i] = rv[i];
      x[3 + i] = fit->t0[i];
    }
    std::vector<double> r, rt;
    residuals(m, views, object, x, &r);
    double cost = sumSquares(r);
    double lambda = 1e-3;
    const int np = 10;
    for (int step = 0; step < REFINE_STEPS; step++) {
      cv::Mat J((int)r.size(), np, CV_64F);
      for (int k = 0; k < np; k++) {
        double xs[10];
        std::copy(x, x + np, xs);
        // The step grows with the parameter, but is never below DERIVATIVE_STEP, so a parameter at
        // zero still moves.
        const double h = DERIVATIVE_STEP * std::max(1.0, std::fabs(x[k]));
        xs[k] += h;
        residuals(m, views, object, xs, &rt);
        for (size_t i = 0; i < r.size(); i++) J.at<double>((int)i, k) = (rt[i] - r[i]) / h;
      }
      cv::Mat JtJ = J.t() * J, Jtr = J.t() * cv::Mat(r);
      int improved = 0;
      // Each rejected or unsolvable step raises lambda tenfold, which shortens the next one; an
      // accepted step lowers it. J stays valid throughout, since x changes only on acceptance.
      while (lambda < 1e10) {
        cv::Mat A = JtJ.clone();
        for (int k = 0; k < np; k++) A.at<double>(k, k) *= 1 + lambda;
        cv::Mat delta;
        if (!cv::solve(A, -Jtr, delta, cv::DECOMP_CHOLESKY)) {
          lambda *= 10;
          continue;
        }
        double xn[10];
        for (int k = 0; k < np; k++) xn[k] = x[k] + delta.at<double>(k);
        residuals(m, views, object, xn, &rt);
        const double c = sumSquares(rt);
        if (c < cost) {
          const double gain = cost - c;
          std::copy(xn, xn + np, x);
          r = rt;
          cost = c;
          lambda = std::max(lambda / 10, 1e-12);
          // 1 asks for another round; 2 keeps the step but stops, its gain being negligible; 0
          // remains when no step lowered the cost.
          improved = gain > REFINE_TOL * cost ? 1 : 2;
          break;
        }
        lambda *= 10;
      }
      if (improved != 1) break;
    }
    cv::Matx33d R0;
    cv::Vec3d t0, n, p;
    unpack(m, x, &R0, &t0, &n, &p);
    // The point on the axis at the height of the board's corners.
    cv::Vec3d centre(0, 0, 0);
    for (const cv::Point3f &X : object) centre += R0 * cv::Vec3d(X.x, X.y, X.z) + t0;
    centre /= (double)object.size();
    // The fit is written only after the last OpenCV call that can fail, which keeps it unchanged
    // on failure.
    fit->direction = n;
    // Slides p along the axis to the centre's height; the line itself does not change.
    fit->point = p + n * n.dot(centre - p);
    fit->R0 = R0;
    fit->t0 = t0;
    *rms = r.empty() ? 0 : std::sqrt(cost / (r.size() / 2));
    return 1;
  } catch (const cv::Exception &) {
    return 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}
