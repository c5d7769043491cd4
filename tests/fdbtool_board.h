// The sample board of the FDBTOOL tests, a sound database with one of each
// thing the checks look at. Drive C: is the board's root; its files lie in
// C:\BBS (BOARD.PRM, SYSFILE.DAT and number.fdx of areas 1 and 2, and the
// database); the download directories are C:\FILES\UTIL\ and
// C:\FILES\GAMES\ (and C:\FILES\EXTRA\ for one alternate path).
//
// filesbbs.dat, in file order (R_* below):
//   area 1 block: a comment with CP437 box drawing, LHARC.ZIP (its
//                 description holds a <script> element), the insertion
//                 record ">New files below", OLD.ZIP
//   area 2 block: the comment "@Games", TETRIS.ZIP (box drawing again)
//   the end record
//   chains:       NEW.ZIP (area 1, behind the insertion record; alternate
//                 path, uploader, a non-zero unused byte), GAME2.ZIP (area
//                 2, behind its first record), a deleted LHARC.ZIP (area 1,
//                 behind NEW.ZIP)
// filesbbs.adx: area 1 with its insertion record (flag 02h), area 2 with
// flag 01h. filesbbs.ndx: every live file record. Every listed file is on
// disk, and C:\FILES\GAMES\ holds a FILES.BBS as well.
#pragma once

#include <string>
#include <vector>

#include "boardgen.h"
#include "filedb.h"

namespace fdbtool_board {

enum RecordIndex {
  R_UTIL_TITLE, R_LHARC, R_INSERT, R_OLD, R_GAMES_TITLE, R_TETRIS, R_END, R_NEW, R_GAME2,
  R_DELETED, R_COUNT
};

inline boardgen::Record file(uint16_t area, const char *name, const std::string &descr) {
  boardgen::Record r = boardgen::make_record(area, name, AF_FILE, descr);
  r.afile.size = 1000 + static_cast<int32_t>(descr.size());
  r.afile.date = boardgen::pack_date(1996, 4, 2);
  r.afile.time = boardgen::pack_time(9, 30, 4);
  r.afile.upload_date = boardgen::pack_date(1997, 12, 31);
  r.afile.upload_time = boardgen::pack_time(23, 59, 58);
  r.afile.privilege = area == 1 ? 10 : 176;
  r.afile.keys = area;
  return r;
}

inline std::vector<boardgen::Record> records() {
  std::vector<boardgen::Record> r(R_COUNT);
  r[R_UTIL_TITLE] = boardgen::make_record(1, "", AF_COMMENT, "\xDA\xC4\xC4 Utilities \xC4\xC4\xBF");
  r[R_LHARC] = file(1, "LHARC.ZIP", "Archiver <script>document.body.dataset.hacked='1'</script>");
  r[R_INSERT] = boardgen::make_record(1, "", AF_COMMENT, ">New files below");
  r[R_OLD] = file(1, "OLD.ZIP", "Old tool");
  r[R_OLD].afile.download_count = 7;
  r[R_GAMES_TITLE] = boardgen::make_record(2, "", AF_COMMENT, "@Games");
  r[R_TETRIS] = file(2, "TETRIS.ZIP", "Falling blocks \xC9\xCD\xBB");
  r[R_END] = boardgen::end_record();
  r[R_NEW] = file(1, "NEW.ZIP", "New tool");
  r[R_NEW].altpath = "C:\\FILES\\EXTRA\\";
  r[R_NEW].upld = "John Doe";
  r[R_NEW].afile.unused[3] = 0xAB;
  r[R_GAME2] = file(2, "GAME2.ZIP", "Second game");
  r[R_DELETED] = file(1, "LHARC.ZIP", "Archiver, old version");
  r[R_DELETED].afile.flags = AF_FILE | AF_DELETED;
  return r;
}

inline std::vector<boardgen::Area> areas() {
  std::vector<boardgen::Area> a(2);
  a[0].number = 1;
  a[0].name = "Utilities";
  a[0].downpath = "C:\\FILES\\UTIL\\";
  a[0].privilege = 10;
  a[0].keys = 1;
  a[1].number = 2;
  a[1].name = "Games \xCD";
  a[1].downpath = "C:\\FILES\\GAMES\\";
  a[1].privilege = 20;
  a[1].keys = 2;
  return a;
}

// The entries of filesbbs.adx for the record positions `at`.
inline std::vector<numb_idx> area_index(const std::vector<int32_t> &at) {
  return {numb_idx{1, 10, 1, at[R_UTIL_TITLE], at[R_INSERT], NUMB_HAS_INSERT_REC},
          numb_idx{2, 20, 2, at[R_GAMES_TITLE], 0, NUMB_HAS_AT_COMMENT}};
}

// The keys of filesbbs.ndx for the record positions `at`.
inline std::vector<boardgen::KeyItem> name_keys(const std::vector<int32_t> &at) {
  return {{"GAME2.ZIP", at[R_GAME2]}, {"LHARC.ZIP", at[R_LHARC]}, {"NEW.ZIP", at[R_NEW]},
          {"OLD.ZIP", at[R_OLD]}, {"TETRIS.ZIP", at[R_TETRIS]}};
}

// Writes the whole board below `root` (a host directory, drive C:); the
// record positions go to *at.
inline bool write(const std::string &root, std::vector<int32_t> *at) {
  const std::string bbs = root + "/bbs";
  std::vector<boardgen::Record> r = records();
  bool ok = boardgen::make_dir(bbs) && boardgen::write_board(bbs, areas()) &&
            boardgen::write_prm(bbs + "/board.prm", boardgen::Prm{}) &&
            boardgen::write_records(bbs + "/filesbbs.dat", r, at);
  if (!ok) return false;
  r[R_INSERT].afile.link = (*at)[R_NEW];
  r[R_NEW].afile.link = (*at)[R_DELETED];
  r[R_GAMES_TITLE].afile.link = (*at)[R_GAME2];
  const int64_t t = boardgen::local_time(1996, 4, 2, 9, 30, 4);
  return boardgen::write_records(bbs + "/filesbbs.dat", r, at) &&
         boardgen::write_area_index(bbs + "/filesbbs.adx", area_index(*at)) &&
         boardgen::write_index(bbs + "/filesbbs.ndx", name_keys(*at)) &&
         boardgen::make_files(root + "/files/util", {{"LHARC.ZIP", 10, t}, {"OLD.ZIP", 20, t}}) &&
         boardgen::make_files(root + "/files/extra", {{"NEW.ZIP", 30, t}}) &&
         boardgen::make_files(root + "/files/games",
                              {{"TETRIS.ZIP", 40, t}, {"GAME2.ZIP", 50, t}, {"FILES.BBS", 60, t}});
}

}  // namespace fdbtool_board
