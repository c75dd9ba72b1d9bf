/*
 * Runs the path from a scan of several angles to a coloured mesh. Points are trimmed, given
 * normals angle by angle, brought into the frame of angle 0, refined there, and packed into arrays
 * without the points that lack a normal. The turntable is then found, points are added between
 * boundaries, what lies below the cut is removed if asked, and the rest is fused. Full-length
 * arrays are indexed like the scan, packed ones are not, so the links in next fit only the former.
 * Running out of memory ends through outOfMemory, which leaves an empty mesh.
 */
#include "surface/surface.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "surface/densify.h"
#include "surface/near.h"
#include "surface/normal.h"
#include "surface/single.h"

SurfaceOptions surfaceDefaults() {
  SurfaceOptions o{};
  o.fuse = fuseDefaults();
  return o;
}

// Returns 0 so that callers can hand its result straight on as their own failure.
static int outOfMemory(Mesh *mesh, char *why, size_t whySize) {
  *mesh = Mesh{};
  std::snprintf(why, whySize, "memoria insuficiente para a malha");
  return 0;
}

// Normals, tangents along and links to the next boundary (densify.h) of pass i: each
// point on the rows of a camera that saw it, camera 1's for all but those camera 2 saw
// alone, which join the pass's other points on camera 2's rows for their normals only (in
// camera 1 they lie behind what hid them: no link). A point one camera saw alone faces
// that camera. Gives 1, or 0 when memory fails.
static int normalsOfPass(const SurfaceScan *scan, int i, float *normals, float *along, int *next) {
  const CamRig *rig = scan->rig;
  const size_t a = scan->first[i], b = scan->first[i + 1];
  // 0 stands for a point both cameras saw, 1 or 2 for the one camera that saw it alone. A scan
  // without single counts as seen by both throughout.
  auto seenBy = [&](size_t j) { return scan->single ? (int)scan->single[j] : 0; };
  std::vector<size_t> group;
  std::vector<double> xyz;
  std::vector<float> n, t;
  std::vector<int> link;
  // Links are set in camera 1's round alone, so points seen only by camera 2 keep this -1.
  for (size_t j = a; j < b; j++) next[j] = -1;
  for (int camera = 1; camera <= 2; camera++) {
    group.clear();
    xyz.clear();
    int alone = 0;
    for (size_t j = a; j < b; j++) {
      // 3 - camera is the other camera: camera 1's round leaves out the points marked 2, and the
      // reverse.
      if (seenBy(j) == 3 - camera) continue;
      alone += seenBy(j) == camera;
      group.push_back(j);
      xyz.insert(xyz.end(), scan->xyz + 3 * j, scan->xyz + 3 * j + 3);
    }
    // Camera 2's round writes only to points it saw alone, so without any there is nothing to do.
    if (camera == 2 && alone == 0) break;
    const size_t m = group.size();
    n.resize(3 * m);
    t.resize(3 * m);
    link.resize(m);
    if (normalEstimate(xyz.data(), m, rig, camera, n.data(), t.data()) < 0) return 0;
    if (camera == 1 && densifyLinks(xyz.data(), m, rig, link.data()) < 0) return 0;
    const CamView eye = camView(rig->camera[0], rig->camera[1], camera);
    for (size_t k = 0; k < m; k++) {
      const size_t j = group[k];
      // In this round the two-camera points were there as neighbours; their results from camera
      // 1's rows must not be overwritten.
      if (camera == 2 && seenBy(j) != 2) continue;
      // link holds positions within group, next holds scan indices. With group {4, 6, 9}, link[0]
      // = 2 becomes next[4] = 9.
      if (camera == 1) next[j] = link[k] >= 0 ? (int)group[(size_t)link[k]] : -1;
      float *nj = normals + 3 * j;
      const double *p = scan->xyz + 3 * j;
      const double toward = (eye.centre.x - p[0]) * n[3 * k] + (eye.centre.y - p[1]) * n[3 * k + 1] +
                            (eye.centre.z - p[2]) * n[3 * k + 2];
      // normalEstimate faces normals toward the mean of both cameras, which can be the wrong side
      // for a camera that saw the point alone. Two-camera points keep their sign.
      const float sign = seenBy(j) && toward < 0 ? -1.0f : 1.0f;
      for (int c = 0; c < 3; c++) {
        nj[c] = sign * n[3 * k + c];
        along[3 * j + c] = t[3 * k + c];
      }
    }
  }
  return 1;
}

// The order of the steps matters: normalAcross needs all angles in one frame, normalRefine needs
// its normals, singleOffPairs needs the curves, and the turntable is found on measured points
// before any are added.
int surfaceBuild(const SurfaceScan *scan, const SurfaceOptions *o, Mesh *mesh, SurfaceReport *report,
                 char *why, size_t whySize) {
  *mesh = Mesh{};
  *report = SurfaceReport{};
  const CamRig *rig = scan->rig;
  report->points = (long)scan->first[rig->angleCount];
  try {
    SurfaceScan trimmed;
    std::vector<double> keptXyz;
    std::vector<PtsColour> keptColours;
    std::vector<unsigned char> keptSingle;
    std::vector<size_t> keptFirst;
    if (scan->single) {
      if (!singleNearPairs(scan, &keptXyz, &keptColours, &keptSingle, &keptFirst))
        return outOfMemory(mesh, why, whySize);
      // The copy keeps the scan's other fields, such as rig and gain, and changes only the arrays
      // that were trimmed.
      trimmed = *scan;
      trimmed.xyz = keptXyz.data();
      trimmed.colours = scan->colours ? keptColours.data() : nullptr;
      trimmed.first = keptFirst.data();
      trimmed.single = keptSingle.data();
      // From here on indices mean the trimmed scan, while report->points keeps the count before
      // trimming. The kept vectors live outside this block because scan now points into them.
      scan = &trimmed;
    }
    const size_t total = scan->first[rig->angleCount];
    // Normals per pass, then every pass into the frame of angle 0.
    std::vector<float> passNormals(3 * total), passAlong(3 * total), curve(NORMAL_CURVE * total);
    std::vector<int> passOf(total), next(total);
    std::vector<float> all(3 * total), allNormals(3 * total), allAlong(3 * total), eye(3 * total), eye2(3 * total);
    for (int i = 0; i < rig->angleCount; i++) {
      const size_t a = scan->first[i], b = scan->first[i + 1];
      if (b <= a) continue;
      if (!normalsOfPass(scan, i, passNormals.data(), passAlong.data(), next.data()))
        return outOfMemory(mesh, why, whySize);
      const Matrix align = camRigAlignment(rig, camRigAngle(rig, i));
      // The object is turned back to angle 0, so the cameras turn with it and have a different
      // place for each angle.
      const Vector cameras[2] = {matTransform(align, camView(rig->camera[0], rig->camera[1], 1).centre),
                                 matTransform(align, camView(rig->camera[0], rig->camera[1], 2).centre)};
      for (size_t j = a; j < b; j++) {
        // The camera whose rows gave its tangent along, and the other one that saw it.
        const int seen = scan->single ? scan->single[j] : 0;
        // Seen by both gives camera 1 then camera 2. Seen by one gives that camera twice, so that
        // the mean direction in normalAcross is that camera's own.
        const Vector c1 = cameras[seen == 2], c2 = cameras[seen == 1 ? 0 : 1];
        const double *p = scan->xyz + 3 * j;
        const float *n = &passNormals[3 * j], *t = &passAlong[3 * j];
        Vector q = matTransform(align, vecMake(p[0], p[1], p[2], 1));
        // The fourth component is 0 for directions, so the alignment's translation does not touch
        // them; positions have 1.
        Vector m = matTransform(align, vecMake(n[0], n[1], n[2], 0));
        Vector u = matTransform(align, vecMake(t[0], t[1], t[2], 0));
        const float values[5][3] = {{(float)q.x, (float)q.y, (float)q.z}, {(float)m.x, (float)m.y, (float)m.z},
                                    {(float)u.x, (float)u.y, (float)u.z}, {(float)c1.x, (float)c1.y, (float)c1.z},
                                    {(float)c2.x, (float)c2.y, (float)c2.z}};
        float *into[5] = {&all[3 * j], &allNormals[3 * j], &allAlong[3 * j], &eye[3 * j], &eye2[3 * j]};
        for (int v = 0; v < 5; v++)
          for (int k = 0; k < 3; k++) into[v][k] = values[v][k];
        passOf[j] = i;
      }
    }
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity.
    std::vector<float>().swap(passNormals);
    std::vector<float>().swap(passAlong);
    // Comes before normalRefine, which passes over points with a zero normal and would leave the
    // thin parts unfitted.
    if (total > 0 && normalAcross(all.data(), allNormals.data(), allAlong.data(), eye.data(), eye2.data(), total) < 0)
      return outOfMemory(mesh, why, whySize);
    if (total > 0 && normalRefine(all.data(), allNormals.data(), allAlong.data(), passOf.data(), total, curve.data()) < 0)
      return outOfMemory(mesh, why, whySize);
    if (scan->single && total > 0 && singleOffPairs(all.data(), allNormals.data(), curve.data(), scan->single, total) < 0)
      return outOfMemory(mesh, why, whySize);
    std::vector<float>().swap(allAlong);
    std::vector<float>().swap(eye);
    std::vector<float>().swap(eye2);
    std::vector<float> xyz, normals, rgb, curves, weights;
    curves.reserve(NORMAL_CURVE * total);
    weights.reserve(total);
    xyz.reserve(3 * total);
    normals.reserve(3 * total);
    rgb.reserve(3 * total);
    for (size_t j = 0; j < total; j++) {
      const float *n = &allNormals[3 * j];
      // A zero normal means that none was found or that singleOffPairs cleared it. Position,
      // normal, curve, weight and colour are skipped together, which keeps the packed arrays in
      // step.
      if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
      xyz.insert(xyz.end(), &all[3 * j], &all[3 * j] + 3);
      normals.insert(normals.end(), n, n + 3);
      curves.insert(curves.end(), &curve[NORMAL_CURVE * j], &curve[NORMAL_CURVE * j] + NORMAL_CURVE);
      const int seen = scan->single ? scan->single[j] : 0;
      weights.push_back(seen ? (float)SINGLE_WEIGHT : 1.0f);
      if (seen) report->single[seen - 1]++;
      if (scan->colours) {
        const PtsColour c = scan->colours[j];
        // Colours are scaled by the gain but not limited here; the limit to 0 to 255 comes after
        // averaging.
        rgb.insert(rgb.end(), {c.red * scan->gain, c.green * scan->gain, c.blue * scan->gain});
      }
    }
    size_t count = xyz.size() / 3;
    report->withNormal = (long)count;
    if ((long)count < SURFACE_MIN_POINTS) {
      std::snprintf(why, whySize, "pontos insuficientes para uma superficie: %ld com normal, no minimo %ld",
                    (long)count, SURFACE_MIN_POINTS);
      return 0;
    }
    // The turntable's top and what lies under it.
    if (!turntableFind(xyz.data(), normals.data(), count, rig, &report->turntable))
      return outOfMemory(mesh, why, whySize);
    // Points between the boundaries, after the turntable is found so that they do not weigh
    // on it, and only above it when it goes: never from or to a point only one camera saw.
    const TurntablePlane &tt = report->turntable;
    // The cut lies a clearance above the plane found, so that points just over the turntable's top
    // go as well.
    const double cut = tt.height + SURFACE_TURNTABLE_CLEARANCE;
    const int removing = tt.found && !o->keepTurntable;
    auto below = [&](const float *p) { return p[0] * tt.up[0] + p[1] * tt.up[1] + p[2] * tt.up[2] < cut; };
    // Either end is enough to break a link. This works on the full-length arrays, since next holds
    // their indices.
    for (size_t j = 0; j < total; j++)
      if (next[j] >= 0 && ((scan->single && (scan->single[j] || scan->single[next[j]])) ||
                           (removing && (below(&all[3 * j]) || below(&all[3 * (size_t)next[j]])))))
        next[j] = -1;
    DensifyPoints extra;
    if (total > 0 && densifyAdd(all.data(), allNormals.data(), curve.data(), next.data(), total, &extra) < 0)
      return outOfMemory(mesh, why, whySize);
    // The new points are first checked against the scan itself, then thinned against the packed
    // measured points.
    if (densifyCarve(&extra, scan->xyz, scan->first, scan->single, rig) < 0)
      return outOfMemory(mesh, why, whySize);
    if (densifyThin(&extra, xyz.data(), count) < 0) return outOfMemory(mesh, why, whySize);
    std::vector<int>().swap(next);
    std::vector<float>().swap(all);
    std::vector<float>().swap(allNormals);
    // Marks the border in the packed arrays: entries before it were measured, those after it are
    // added.
    const size_t measured = count;
    for (size_t e = 0; e < extra.at.size(); e++) {
      xyz.insert(xyz.end(), &extra.xyz[3 * e], &extra.xyz[3 * e] + 3);
      normals.insert(normals.end(), &extra.normals[3 * e], &extra.normals[3 * e] + 3);
      curves.insert(curves.end(), &extra.curve[NORMAL_CURVE * e], &extra.curve[NORMAL_CURVE * e] + NORMAL_CURVE);
      weights.push_back((float)DENSIFY_WEIGHT);
      if (scan->colours) {
        // Linear blend by the position between the two ends: red 100 and 200 at s = 0.25 gives
        // 125, before the gain.
        const PtsColour a = scan->colours[extra.from[e]], b = scan->colours[extra.to[e]];
        const float s = extra.at[e], g = scan->gain;
        rgb.insert(rgb.end(), {((1 - s) * a.red + s * b.red) * g, ((1 - s) * a.green + s * b.green) * g,
                               ((1 - s) * a.blue + s * b.blue) * g});
      }
    }
    count = xyz.size() / 3;
    extra = DensifyPoints{};
    // A copy, because the cut is filled in for this run and the caller's options are const.
    FuseParams fp = o->fuse;
    fp.watertight = o->watertight;
    if (removing) {
      size_t kept = 0;
      for (size_t i = 0; i < count; i++) {
        if (below(&xyz[3 * i])) {
          // Added points below the cut are dropped too, but only measured ones count as removed.
          report->removed += i < measured;
          continue;
        }
        for (int k = 0; k < 3; k++) {
          // Packing in place works because kept never passes i, so no entry is overwritten before
          // it is read.
          xyz[3 * kept + k] = xyz[3 * i + k];
          normals[3 * kept + k] = normals[3 * i + k];
          if (!rgb.empty()) rgb[3 * kept + k] = rgb[3 * i + k];
        }
        for (int k = 0; k < NORMAL_CURVE; k++) curves[NORMAL_CURVE * kept + k] = curves[NORMAL_CURVE * i + k];
        weights[kept] = weights[i];
        kept++;
      }
      // The vectors keep their old length, with stale entries at the end. From here on count is
      // the valid length, not xyz.size().
      count = kept;
      // The plane goes to the fusion as well as the reduced points, in the same axis and height
      // used for the test above.
      fp.cut = 1;
      for (int k = 0; k < 3; k++) fp.cutAxis[k] = tt.up[k];
      fp.cutHeight = cut;
      if ((long)count < SURFACE_MIN_POINTS) {
        std::snprintf(why, whySize, "pontos insuficientes para uma superficie acima da mesa giratoria: %ld, no minimo %ld",
                      (long)count, SURFACE_MIN_POINTS);
        return 0;
      }
    }
    // Points left minus measured points left. With 1000 measured, 200 added, 120 measured removed
    // and 1050 left, it is 1050 - 880 = 170.
    report->densified = (long)count - ((long)measured - report->removed);
    if (!fuseSurface(xyz.data(), normals.data(), curves.data(), weights.data(), count, &fp, mesh, &report->fuse))
      return outOfMemory(mesh, why, whySize);
    // An open mesh has border rings trimmed; a watertight one is left whole. This comes before
    // colouring, so the vertex count below is final.
    if (!fp.watertight && meshTrimBorder(mesh, SURFACE_BORDER_RINGS) < 0) return outOfMemory(mesh, why, whySize);
    // Colours from the nearest points.
    const size_t nv = mesh->xyz.size() / 3;
    // Vertices start black and stay so when the scan has no colours or no point is within reach.
    mesh->rgb.assign(3 * nv, 0);
    if (!rgb.empty()) {
      NearGrid near;
      // Built over the packed points, added ones included, whose indices match rgb.
      if (!nearBuild(xyz.data(), count, SURFACE_COLOUR_REACH, &near)) return outOfMemory(mesh, why, whySize);
      const double inv2s2 = 1 / (2 * SURFACE_COLOUR_SIGMA * SURFACE_COLOUR_SIGMA);
      for (size_t v = 0; v < nv; v++) {
        const double q[3] = {mesh->xyz[3 * v], mesh->xyz[3 * v + 1], mesh->xyz[3 * v + 2]};
        double sum[3] = {0, 0, 0}, wsum = 0, nearest = 1e300;
        int nearestIndex = -1;
        nearVisit(&near, q, SURFACE_COLOUR_REACH, [&](int i, double d2) {
          double w = std::exp(-d2 * inv2s2);
          for (int k = 0; k < 3; k++) sum[k] += w * rgb[3 * (size_t)i + k];
          wsum += w;
          if (d2 < nearest) {
            nearest = d2;
            nearestIndex = i;
          }
        });
        for (int k = 0; k < 3; k++) {
          // The Gaussian mean, or the nearest point's colour when the weights are too small to
          // divide by.
          double c = wsum > 1e-12 ? sum[k] / wsum : nearestIndex >= 0 ? rgb[3 * (size_t)nearestIndex + k] : 0;
          // Limited before rounding, because a gain above 1 can push a colour past 255 and the
          // cast would not hold it.
          mesh->rgb[3 * v + k] = (unsigned char)(c < 0 ? 0 : c > 255 ? 255 : std::lround(c));
        }
      }
    }
    if (!meshTopology(mesh, &report->topology)) return outOfMemory(mesh, why, whySize);
    return 1;
  } catch (const std::bad_alloc &) {
    return outOfMemory(mesh, why, whySize);
  }
}
