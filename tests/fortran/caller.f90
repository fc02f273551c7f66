! Calls the blank-padded twins of the command-text parser as a Fortran program does and
! checks their results; stops with code 1 at the first wrong one.
program caller
  implicit none
  integer, external :: tvargparse, tvargint, tvargstr, tvargiyd, tvargnum, tvargfree
  integer, external :: tvstrtoiyd, tvcmdint, t0cmdput, t0cmdget
  character(len=4) :: table(10)
  character(len=16) :: txt
  character(len=2) :: short
  integer :: h, h2, h3, off, rc, val

  table = ' '

  h = tvargparse('CMD BAND=40 NAME=abc DAY=3/may/2005   ', table, off)
  call check(h > 0, 'parse handle')
  call check(off == 35, 'parse offset')

  rc = tvargint(h, 'BAN.D', 1, 1, 1, 38, val, txt)
  call check(rc == -1105, 'BAND above the maximum')
  call check(val == 40, 'BAND value')
  call check(txt == '40', 'BAND text')

  rc = tvargint(h, 'BAN.D', 1, 1, 999, -999, val, txt)
  call check(rc == 1100, 'BAND without range')

  rc = tvargint(h, 'SS', 1, 7, 1, 0, val, txt)
  call check(rc == 100, 'default code')
  call check(val == 7, 'default value')
  call check(txt == '7', 'default text')

  rc = tvargstr(h, 'NAME', 1, 'none', txt)
  call check(rc == 1000, 'NAME code')
  call check(txt == 'abc', 'NAME text')

  rc = tvargstr(h, 'NAME', 1, 'none', short)
  call check(rc == -1005, 'NAME cut to the field')
  call check(short == 'ab', 'NAME cut text')

  rc = tvargstr(h, 'MISSING', 1, 'none', txt)
  call check(rc == 0, 'absent keyword code')
  call check(txt == 'none', 'absent keyword default')

  rc = tvargnum(h, 'DAY')
  call check(rc == 1, 'DAY count')

  rc = tvargiyd(h, 'DAY', 1, 0, 1, 0, val, txt)
  call check(rc == 1300, 'DAY code')
  call check(val == 2005123, 'DAY value')

  rc = tvstrtoiyd('3/may/2005', val)
  call check(rc == 300, 'date code')
  call check(val == 2005123, 'date value')

  rc = t0cmdput(h)
  call check(rc == 0, 'current command')
  call check(t0cmdget() == h, 'current handle')
  rc = tvcmdint('BAN.D', 1, 'band number', 1, 1, 38, val)
  call check(rc == -1105, 'current-command fetch')
  call check(val == 40, 'current-command value')

  ! Two commands in one text, the second continued with an empty text.
  h2 = tvargparse('A 1;B 2', table, off)
  call check(off == 4, 'first command offset')
  h3 = tvargparse('', table, off)
  call check(off == 7, 'second command offset')
  rc = tvargstr(h3, ' ', 0, ' ', txt)
  call check(rc == 1000 .and. txt == 'B', 'second command word')
  rc = tvargint(h3, ' ', 1, 0, 1, 0, val, txt)
  call check(rc == 1100 .and. val == 2, 'second command argument')

  call check(tvargfree(h3) == 0, 'free second')
  call check(tvargfree(h2) == 0, 'free first')
  call check(tvargfree(h) == 0, 'free current')
  call check(t0cmdget() == 0, 'no current command after its free')
  call check(tvargfree(h) == -1, 'free twice')

contains

  subroutine check(ok, what)
    logical, intent(in) :: ok
    character(len=*), intent(in) :: what
    if (.not. ok) then
      write (0, '(a,a)') 'wrong result: ', what
      stop 1
    end if
  end subroutine check

end program caller
