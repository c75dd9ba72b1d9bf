#include "surface/surface.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "surface/densify.h"
#include "surface/near.h"
#include "surface/normal.h"

SurfaceOptions surfaceDefaults() {
  SurfaceOptions o{};
  o.fuse = fuseDefaults();
  return o;
}

static int outOfMemory(Mesh *mesh, char *why, size_t whySize) {
  *mesh = Mesh{};
  std::snprintf(why, whySize, "memoria insuficiente para a malha");
  return 0;
}

// The scan without its single points that lie farther than SURFACE_SINGLE_REACH from
// every point both cameras saw (all in the frame of angle 0). Gives 1, or 0 when memory
// fails.
static int dropLoneSingles(const SurfaceScan *scan, std::vector<double> *xyz, std::vector<PtsColour> *colours,
                           std::vector<unsigned char> *single, std::vector<size_t> *first, long *used) {
  const CamRig *rig = scan->rig;
  const size_t total = scan->first[rig->angleCount];
  std::vector<float> pair, lone;
  std::vector<size_t> loneIndex;
  for (int i = 0; i < rig->angleCount; i++) {
    const Matrix align = camRigAlignment(rig, camRigAngle(rig, i));
    for (size_t j = scan->first[i]; j < scan->first[i + 1]; j++) {
      const double *p = scan->xyz + 3 * j;
      const Vector q = matTransform(align, vecMake(p[0], p[1], p[2], 1));
      std::vector<float> &into = scan->single[j] ? lone : pair;
      into.insert(into.end(), {(float)q.x, (float)q.y, (float)q.z});
      if (scan->single[j]) loneIndex.push_back(j);
    }
  }
  std::vector<unsigned char> drop(total, 0);
  NearGrid near;
  const int built = !pair.empty() && nearBuild(pair.data(), pair.size() / 3, SURFACE_SINGLE_REACH, &near);
  if (!pair.empty() && !built) return 0;
  for (size_t k = 0; k < loneIndex.size(); k++) {
    const double q[3] = {lone[3 * k], lone[3 * k + 1], lone[3 * k + 2]};
    double nearest = 1e300;
    if (built) nearVisit(&near, q, SURFACE_SINGLE_REACH, [&](int, double d2) { nearest = std::fmin(nearest, d2); });
    drop[loneIndex[k]] = nearest > SURFACE_SINGLE_REACH * SURFACE_SINGLE_REACH ||
                         nearest < SURFACE_SINGLE_GAP * SURFACE_SINGLE_GAP;
  }
  *used = 0;
  first->assign(rig->angleCount + 1, 0);
  for (int i = 0; i < rig->angleCount; i++) {
    for (size_t j = scan->first[i]; j < scan->first[i + 1]; j++) {
      if (drop[j]) continue;
      xyz->insert(xyz->end(), scan->xyz + 3 * j, scan->xyz + 3 * j + 3);
      if (scan->colours) colours->push_back(scan->colours[j]);
      single->push_back(scan->single[j]);
      *used += scan->single[j];
    }
    (*first)[i + 1] = xyz->size() / 3;
  }
  return 1;
}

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
      if (!dropLoneSingles(scan, &keptXyz, &keptColours, &keptSingle, &keptFirst, &report->single))
        return outOfMemory(mesh, why, whySize);
      trimmed = *scan;
      trimmed.xyz = keptXyz.data();
      trimmed.colours = scan->colours ? keptColours.data() : nullptr;
      trimmed.first = keptFirst.data();
      trimmed.single = keptSingle.data();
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
      if (normalEstimate(scan->xyz + 3 * a, b - a, rig, passNormals.data() + 3 * a, passAlong.data() + 3 * a) < 0)
        return outOfMemory(mesh, why, whySize);
      if (densifyLinks(scan->xyz + 3 * a, b - a, rig, next.data() + a) < 0) return outOfMemory(mesh, why, whySize);
      for (size_t j = a; j < b; j++)
        if (next[j] >= 0) next[j] += (int)a;
      const Matrix align = camRigAlignment(rig, camRigAngle(rig, i));
      Vector c1 = matTransform(align, camView(rig->camera[0], rig->camera[1], 1).centre);
      Vector c2 = matTransform(align, camView(rig->camera[0], rig->camera[1], 2).centre);
      for (size_t j = a; j < b; j++) {
        const double *p = scan->xyz + 3 * j;
        const float *n = &passNormals[3 * j], *t = &passAlong[3 * j];
        Vector q = matTransform(align, vecMake(p[0], p[1], p[2], 1));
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
    std::vector<float>().swap(passNormals);
    std::vector<float>().swap(passAlong);
    if (total > 0 && normalAcross(all.data(), allNormals.data(), allAlong.data(), eye.data(), eye2.data(), total) < 0)
      return outOfMemory(mesh, why, whySize);
    if (total > 0 && normalRefine(all.data(), allNormals.data(), allAlong.data(), passOf.data(), total, curve.data()) < 0)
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
      if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
      xyz.insert(xyz.end(), &all[3 * j], &all[3 * j] + 3);
      normals.insert(normals.end(), n, n + 3);
      curves.insert(curves.end(), &curve[NORMAL_CURVE * j], &curve[NORMAL_CURVE * j] + NORMAL_CURVE);
      weights.push_back(scan->single && scan->single[j] ? (float)SURFACE_SINGLE_WEIGHT : 1.0f);
      if (scan->colours) {
        const PtsColour c = scan->colours[j];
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
    // on it, and only above it when it goes: never from or to a point only camera 1 saw.
    const TurntablePlane &tt = report->turntable;
    const double cut = tt.height + SURFACE_TURNTABLE_CLEARANCE;
    const int removing = tt.found && !o->keepTurntable;
    auto below = [&](const float *p) { return p[0] * tt.up[0] + p[1] * tt.up[1] + p[2] * tt.up[2] < cut; };
    for (size_t j = 0; j < total; j++)
      if (next[j] >= 0 && ((scan->single && (scan->single[j] || scan->single[next[j]])) ||
                           (removing && (below(&all[3 * j]) || below(&all[3 * (size_t)next[j]])))))
        next[j] = -1;
    DensifyPoints extra;
    if (total > 0 && densifyAdd(all.data(), allNormals.data(), curve.data(), next.data(), total, &extra) < 0)
      return outOfMemory(mesh, why, whySize);
    if (densifyCarve(&extra, scan->xyz, scan->first, scan->single, rig) < 0)
      return outOfMemory(mesh, why, whySize);
    if (densifyThin(&extra, xyz.data(), count) < 0) return outOfMemory(mesh, why, whySize);
    std::vector<int>().swap(next);
    std::vector<float>().swap(all);
    std::vector<float>().swap(allNormals);
    const size_t measured = count;
    for (size_t e = 0; e < extra.at.size(); e++) {
      xyz.insert(xyz.end(), &extra.xyz[3 * e], &extra.xyz[3 * e] + 3);
      normals.insert(normals.end(), &extra.normals[3 * e], &extra.normals[3 * e] + 3);
      curves.insert(curves.end(), &extra.curve[NORMAL_CURVE * e], &extra.curve[NORMAL_CURVE * e] + NORMAL_CURVE);
      weights.push_back((float)DENSIFY_WEIGHT);
      if (scan->colours) {
        const PtsColour a = scan->colours[extra.from[e]], b = scan->colours[extra.to[e]];
        const float s = extra.at[e], g = scan->gain;
        rgb.insert(rgb.end(), {((1 - s) * a.red + s * b.red) * g, ((1 - s) * a.green + s * b.green) * g,
                               ((1 - s) * a.blue + s * b.blue) * g});
      }
    }
    count = xyz.size() / 3;
    extra = DensifyPoints{};
    FuseParams fp = o->fuse;
    fp.watertight = o->watertight;
    if (removing) {
      size_t kept = 0;
      for (size_t i = 0; i < count; i++) {
        if (below(&xyz[3 * i])) {
          report->removed += i < measured;
          continue;
        }
        for (int k = 0; k < 3; k++) {
          xyz[3 * kept + k] = xyz[3 * i + k];
          normals[3 * kept + k] = normals[3 * i + k];
          if (!rgb.empty()) rgb[3 * kept + k] = rgb[3 * i + k];
        }
        for (int k = 0; k < NORMAL_CURVE; k++) curves[NORMAL_CURVE * kept + k] = curves[NORMAL_CURVE * i + k];
        weights[kept] = weights[i];
        kept++;
      }
      count = kept;
      fp.cut = 1;
      for (int k = 0; k < 3; k++) fp.cutAxis[k] = tt.up[k];
      fp.cutHeight = cut;
      if ((long)count < SURFACE_MIN_POINTS) {
        std::snprintf(why, whySize, "pontos insuficientes para uma superficie acima da mesa giratoria: %ld, no minimo %ld",
                      (long)count, SURFACE_MIN_POINTS);
        return 0;
      }
    }
    report->densified = (long)count - ((long)measured - report->removed);
    if (!fuseSurface(xyz.data(), normals.data(), curves.data(), weights.data(), count, &fp, mesh, &report->fuse))
      return outOfMemory(mesh, why, whySize);
    if (!fp.watertight && meshTrimBorder(mesh, SURFACE_BORDER_RINGS) < 0) return outOfMemory(mesh, why, whySize);
    // Colours from the nearest points.
    const size_t nv = mesh->xyz.size() / 3;
    mesh->rgb.assign(3 * nv, 0);
    if (!rgb.empty()) {
      NearGrid near;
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
          double c = wsum > 1e-12 ? sum[k] / wsum : nearestIndex >= 0 ? rgb[3 * (size_t)nearestIndex + k] : 0;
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
