// SPDX-License-Identifier: MIT
// The scenes of the tests: rigcal-synth's arguments, or the library's points, each named for
// what it shows.
#pragma once

#include <string>
#include <vector>

#include "rigcal/rigcal.h"

// A narrow, distant view: f 129 mm at 12.6 m, a box of 189 points, 0.92 px of noise. The
// target is seen almost in parallel projection, so that its pose and the pose's reflection in
// the image plane differ only by the weak perspective over its depth.
inline std::vector<std::string> narrow_distant_view() {
    return {"--f",           "129",
            "--kappa1",      "-0.0002",
            "--angles",      "6.45,-27.96,-35.94",
            "--translation", "-60.26,-21.13,12600",
            "--target",      "box",
            "--points",      "189",
            "--size",        "47.24",
            "--depth",       "56.82",
            "--noise",       "0.92",
            "--seed",        "2808"};
}

// A box of 43 points seen by camera 2 from 6.5 m, in metres, through a lens with a second
// radial term when "--kappa2" kSecondTermKappa2 is added: noise-free, kappa1 alone follows it
// to a mean error of 0.002 px, and a camera without kappa2 departs by 0.006 px over the target.
inline constexpr const char* kSecondTermKappa2 = "-3.994294194384105e-05";

inline std::vector<std::string> second_term_view() {
    return {"--camera",      "2",
            "--f",           "29.069710355475504",
            "--kappa1",      "-0.0005012915617061914",
            "--angles",      "-2.037507277269558,-16.118240511155946,-7.335484048708658",
            "--translation", "0.035929679286114756,0.048819346864904994,6.491753583935227",
            "--target",      "box",
            "--points",      "43",
            "--size",        "0.29205816822653385",
            "--depth",       "0.2408847494646099",
            "--seed",        "11226"};
}

// The arguments of a scene with more of them after.
inline std::vector<std::string> with(std::vector<std::string> scene,
                                     const std::vector<std::string>& more) {
    scene.insert(scene.end(), more.begin(), more.end());
    return scene;
}

// A clean view of 28 points in metres with 0.79 px of noise (a random scene of
// scripts/measure-trust): the robust rounds from subsets end in a minimum that rejects one point
// just beyond their threshold.
inline std::vector<std::string> near_threshold_view() {
    return {
        "--camera",      "3",
        "--f",           "25.418221136140474",
        "--kappa1",      "0.0002999328900076061",
        "--kappa2",      "-3.267917981768187e-07",
        "--angles",      "12.402041054649985,9.068029199252159,0.28346157935717997",
        "--translation", "-0.05885359574412301,-0.058915254430434855,2.8026095470111283",
        "--target",      "box",
        "--points",      "28",
        "--size",        "0.2785906020222836",
        "--depth",       "0.183076469261577",
        "--noise",       "0.7916097196998284",
        "--seed",        "407",
    };
}

// A noise-free grid of 23 points seen by camera 2 through a lens with a second radial term,
// whose misfit at the edge the robust rounds take for gross errors without kappa2.
inline std::vector<std::string> lens_misfit_grid() {
    return {
        "--camera",      "2",
        "--f",           "7.044135087152697",
        "--kappa1",      "-0.0016586838961080753",
        "--kappa2",      "4.6153072711873445e-05",
        "--angles",      "22.846983553407178,-4.211477804836484,-6.444513941572929",
        "--translation", "13.804456356807181,98.8535847600491,2189.2071364653184",
        "--target",      "grid",
        "--points",      "23",
        "--size",        "266.03120602067486",
        "--depth",       "205.37923441484722",
        "--seed",        "15311",
    };
}

// 20 points in metres on four planes with 0.83 px of noise, through a lens of kappa1 alone,
// that a fit of kappa2 folds inside the frame.
inline std::vector<std::string> folding_view() {
    return {"--f",           "5.451594803061125",
            "--kappa1",      "0.0006786883100518963",
            "--angles",      "6.712138107822252,-17.184194864232854,-20.00715385337028",
            "--translation", "0.0731521472409803,0.052905979470800175,0.9633313610628473",
            "--points",      "20",
            "--size",        "0.12481405727257965",
            "--depth",       "0.06530396873533288",
            "--noise",       "0.8341116119609389",
            "--seed",        "10006",
            "--planes",      "4"};
}

// 21 points on five planes with 0.6 px of noise, through a lens with a weak second radial
// term: a fit of kappa2 halves the plain mode's mean error, and the fit without it as much.
inline std::vector<std::string> small_file_mended_alike() {
    return {"--camera",      "1",
            "--f",           "14.012710601095463",
            "--kappa1",      "0.0005745194800049216",
            "--kappa2",      "-7.630895149417569e-06",
            "--angles",      "17.598391511402205,10.964819162947457,14.086470881882853",
            "--translation", "11.335657913514238,-4.723162459793547,757.0644299349956",
            "--target",      "planes",
            "--planes",      "5",
            "--points",      "21",
            "--size",        "93.80779293405735",
            "--depth",       "89.30844089355965",
            "--noise",       "0.6030301587957848",
            "--seed",        "8038"};
}

// A grid of 20 points with 0.79 px of noise, through a lens with a weak second radial term,
// whose plain fit the full refinement mends.
inline std::vector<std::string> small_file_mended_by_full() {
    return {"--camera",      "1",
            "--f",           "16.37424855310877",
            "--kappa1",      "-0.0014837015450083777",
            "--kappa2",      "4.527486044223362e-06",
            "--angles",      "-8.833893435966477,18.441973535531474,-1.1506953988941682",
            "--translation", "-11.495485999158628,-8.504875759473032,1012.2879903599145",
            "--target",      "grid",
            "--points",      "20",
            "--size",        "64.6640323088219",
            "--depth",       "29.363770852882695",
            "--noise",       "0.7946212341671227",
            "--seed",        "12612"};
}

// 20 points of a box seen by camera 3 from 610 m, in micrometres, through a lens with a weak
// second radial term; the noise is the test's.
inline std::vector<std::string> far_micrometre_view() {
    return {"--camera",      "3",
            "--f",           "6.8207886727163505",
            "--kappa1",      "0.00018851372208809073",
            "--kappa2",      "-1.2466853494564618e-06",
            "--angles",      "-11.239366574066445,-21.9397158326047,-17.27111312330884",
            "--translation", "65413.03731973054,-22541.38264235031,610604.0085677123",
            "--target",      "box",
            "--points",      "20",
            "--size",        "236522.56687288455",
            "--depth",       "126277.71155803264",
            "--seed",        "12065"};
}

// A narrow, distant, noisy view of a strong pincushion seen by the camera model (preset 2): f
// 18 mm at 2.7 m, 133 points of the default target, 0.81 px of noise.
inline std::vector<rigcal::point> narrow_pincushion_points(const rigcal::camera_model& model) {
    const rigcal::camera truth =
        rigcal::make_camera(model, 18.337261820663841, -0.0043221455800783971, 1,
                            8.6400695144735593, -22.748092392854875, 2747.4188687620717,
                            0.058037175086302205, 0.29522677235406325, 0.25566423969074026);
    rigcal::target object;
    object.points = 133;
    return rigcal::synthesize(truth, object, 0.81030952311816229, 247);
}
